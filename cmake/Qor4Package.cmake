# Debian package of everything `cmake --install` installs (the programs, their manual pages,
# qor4_eval's plotting script, libqor4 with its header, pkg-config and CMake files, the Python
# module, the README, copyright, changelog and lintian overrides):
# `cpack -G DEB` in a build directory (or `cmake --workflow --preset package`) writes
# qor4_<version>_<arch>.deb there.
set(CPACK_PACKAGE_NAME qor4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_CONTACT "${QOR4_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The summary line comes from project(); this is the paragraph under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "enroll_qor4 derives a template (the image's mean gray level, 4 bytes) from an
8-bit grayscale TIFF image; match_qor4 compares an image with a template and
appends a similarity score to a result log. Both are called by a harness with
four paths and report through their exit status and one appended log line.
The same algorithm, with the same bits, in-process: libqor4 (a C library,
qor4.h, with pkg-config and CMake files) and the Python module qor4.")
# The dependencies are read from the built programs (libc, and libstdc++ unless they are linked
# statically), so they stay right whichever way the programs are linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module (lib/python3/dist-packages/qor4) takes and gives numpy arrays.
# qor4_eval draws its page's pictures with matplotlib (share/qor4/qor4_plot.py, run by
# /usr/bin/python3); without it the tables and files are written and the page says why.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-matplotlib, python3-numpy")
# libqor4.so.1: a shlibs file, so that packages built against it depend on this one, and the
# ldconfig trigger (package/triggers) that refreshes the linker's cache. CPack would otherwise
# write a postinst and a postrm that call ldconfig themselves; naming scripts of those names that
# do not exist keeps it from writing them (it skips an extra control file that is not there), so
# the package has no maintainer script at all.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/package/triggers
    ${CMAKE_BINARY_DIR}/package-files/no-maintainer-scripts/postinst
    ${CMAKE_BINARY_DIR}/package-files/no-maintainer-scripts/postrm)
# The architecture is the build machine's, as dpkg names it (amd64, arm64, ...).
find_program(QOR4_DPKG dpkg)
if(QOR4_DPKG)
  execute_process(COMMAND ${QOR4_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

include(CPack)
