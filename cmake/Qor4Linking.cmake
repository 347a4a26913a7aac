# How the programs are linked: included before any target is defined, used by every program's
# own folder (enroll/, match/, batch/, bench/).
#
# Static linking spares each run the dynamic loader's work (finding, mapping and relocating the
# C and C++ libraries), which is most of a short run's start-up. Instrumented builds (sanitizers,
# coverage, fuzzing) need their runtimes linked dynamically, so it is off for them.
option(QOR4_STATIC_PROGRAMS "Link enroll_qor4, match_qor4 and qor4_batch statically" ON)
# qor4_program_linking(TARGET): links one program as the options above say.
function(qor4_program_linking target)
  if(QOR4_STATIC_PROGRAMS AND NOT (QOR4_SANITIZE OR QOR4_SANITIZE_THREADS OR QOR4_COVERAGE OR
                                   QOR4_BUILD_FUZZ))
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
