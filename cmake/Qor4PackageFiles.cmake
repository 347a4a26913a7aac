# The files a Debian package of this project carries beside the programs, installed by
# `cmake --install` as well so that both hold the same files:
#   share/doc/qor4/copyright       machine-readable copyright, with the licence text from LICENSE;
#   share/doc/qor4/changelog.gz    CHANGELOG.md in Debian's changelog format, gzip -9n;
#   share/lintian/overrides/qor4   the lintian findings the project chose on purpose, with why.
# The programs (bin/), their manual pages (man/) and qor4_eval's plotting script
# (share/qor4/qor4_plot.py, from eval/plot/) are installed by their own folders.
# Both generated files are made at configure time; editing LICENSE or CHANGELOG.md re-runs it.
find_program(QOR4_GZIP gzip REQUIRED)
find_program(QOR4_DATE date REQUIRED)
set(qor4_package_files ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${qor4_package_files})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# The copyright file: the holder from LICENSE's "Copyright (c)" line, and the licence's text (the
# lines after it), each line indented by one space and an empty line written as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE qor4_license_lines)
list(POP_FRONT qor4_license_lines qor4_license_title)
if(NOT qor4_license_title STREQUAL "MIT License")
  message(FATAL_ERROR "LICENSE does not start with \"MIT License\"; the copyright file says Expat")
endif()
set(qor4_copyright_holder "")
set(qor4_license_body "")
foreach(line IN LISTS qor4_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(qor4_copyright_holder ${CMAKE_MATCH_1})
  elseif(qor4_copyright_holder STREQUAL "")
    # The empty line between the title and the copyright line.
  elseif(line STREQUAL "")
    if(NOT qor4_license_body STREQUAL "")
      string(APPEND qor4_license_body " .\n")
    endif()
  else()
    string(APPEND qor4_license_body " ${line}\n")
  endif()
endforeach()
if(qor4_copyright_holder STREQUAL "" OR qor4_license_body STREQUAL "")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c)\" line followed by the licence's text")
endif()
file(WRITE ${qor4_package_files}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${QOR4_MAINTAINER}
Source: ${PROJECT_HOMEPAGE_URL}

Files: *
Copyright: ${qor4_copyright_holder}
License: Expat

License: Expat
${qor4_license_body}")

# The changelog. Each "## VERSION - YYYY-MM-DD" heading starts an entry; its "- " items become
# "  * " items, their continuation lines keep their words, indented by four.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md qor4_changelog_lines)
set(qor4_changelog "")
set(qor4_entry_trailer "")
set(qor4_newest_version "")
foreach(line IN LISTS qor4_changelog_lines)
  if(line MATCHES "^## ([0-9][^ ]*) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    set(version ${CMAKE_MATCH_1})
    execute_process(COMMAND ${QOR4_DATE} -u -R -d ${CMAKE_MATCH_2}
                    OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE date_status)
    if(NOT date_status EQUAL 0)
      message(FATAL_ERROR "CHANGELOG.md: ${CMAKE_MATCH_2} is not a date (heading of ${version})")
    endif()
    if(qor4_newest_version STREQUAL "")
      set(qor4_newest_version ${version})
    endif()
    string(APPEND qor4_changelog "${qor4_entry_trailer}"
           "${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
    set(qor4_entry_trailer "\n -- ${QOR4_MAINTAINER}  ${day}\n\n")
  elseif(qor4_newest_version STREQUAL "")
    # The file's own title and introduction.
  elseif(line MATCHES "^- (.*)$")
    string(APPEND qor4_changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)$")
    string(APPEND qor4_changelog "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md: a line that is neither a heading nor part of a list item: ${line}")
  endif()
endforeach()
string(APPEND qor4_changelog "${qor4_entry_trailer}")
string(REGEX REPLACE "\n\n$" "\n" qor4_changelog "${qor4_changelog}")
if(NOT qor4_newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is \"${qor4_newest_version}\", but project() "
                      "says ${PROJECT_VERSION}: add a heading \"## ${PROJECT_VERSION} - DATE\"")
endif()
file(WRITE ${qor4_package_files}/changelog "${qor4_changelog}")
# -n leaves out the name and time, so the same changelog compresses to the same bytes.
execute_process(COMMAND ${QOR4_GZIP} -9nf ${qor4_package_files}/changelog
                RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${qor4_package_files}/changelog")
endif()

install(FILES ${qor4_package_files}/copyright ${qor4_package_files}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/package/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})
