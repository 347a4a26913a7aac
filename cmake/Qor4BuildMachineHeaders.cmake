# A header-only library for a cross build. Such headers are the same for every target, and a cross
# tool chain's root has none: the build machine's copy serves. Its folder is searched after the
# tool chain's own system headers (-idirafter), so that no header of the build machine's C library
# comes first.

# qor4_build_machine_headers(NAME ALIAS HEADER): the INTERFACE target NAME, also named ALIAS (the
# name the package's own CMake file gives), over the build machine's folder that holds HEADER
# (cached as NAME's upper case with _INCLUDE).
function(qor4_build_machine_headers name alias header)
  string(TOUPPER "${name}_INCLUDE" folder)
  find_path(${folder} ${header} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(${name} INTERFACE)
  target_compile_options(${name} INTERFACE "-idirafter${${folder}}")
  add_library(${alias} ALIAS ${name})
endfunction()
