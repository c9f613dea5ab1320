# Installing and packaging: the programs into bin/ (the install() of the
# root CMakeLists.txt), their manual pages, the README with its picture and
# docs/ as documentation, and CPack's packages of that: a zip on Windows; a
# .tar.gz elsewhere, and with -G DEB a Debian package (docs/packaging.md).
#
#   cpack                                  (in build/windows: the Windows zip)
#   cpack -G DEB                           (in build/native: the .deb)
#   cmake --install build/native --prefix DIR

include(GNUInstallDirs)

# On Windows the README sits at the top of the unpacked folder, above bin\;
# elsewhere it is the package's documentation.
if(WIN32)
  set(SCHEDULER_INSTALL_DOC_DIR .)
else()
  set(SCHEDULER_INSTALL_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES README.md DESTINATION ${SCHEDULER_INSTALL_DOC_DIR})
# The licence: beside the README in the zip; the Debian package states it in
# its copyright file instead, as Debian's policy asks.
if(WIN32)
  install(FILES LICENSE DESTINATION ${SCHEDULER_INSTALL_DOC_DIR})
endif()
# The README shows the benchmarks' timeline by its path in the sources: the
# same path beside the installed README holds it, so the link does not dangle.
install(FILES bench/results/timeline.svg DESTINATION ${SCHEDULER_INSTALL_DOC_DIR}/bench/results)
# The README links into docs/ by the same relative paths.
install(DIRECTORY docs/ DESTINATION ${SCHEDULER_INSTALL_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN man EXCLUDE)

# The manual pages, written in mdoc (docs/man/). On Linux they are installed
# as man reads them, compressed as Debian's policy asks (gzip -9n: no name
# or time in the header, so the same page makes the same file). On Windows
# they are rendered to HTML by mandoc, when it is there, beside the README.
set(SCHEDULER_MAN_PAGES scheduler.1 scheduler-plan.1 scheduler-batch.1 busyWork_64.exe.1)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND SCHEDULER_MAN_PAGES scheduler-cluster.1)
endif()
set(man_outputs)
if(WIN32)
  set(man_system windows)
else()
  set(man_system linux)
endif()
set(stamp_page ${CMAKE_COMMAND} -DPACKAGE=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -DSYSTEM=${man_system})
if(WIN32)
  find_program(MANDOC_PROGRAM mandoc DOC "mandoc, to render the manual pages for the Windows zip")
  if(MANDOC_PROGRAM)
    foreach(page ${SCHEDULER_MAN_PAGES})
      set(output ${CMAKE_BINARY_DIR}/man/${page}.html)
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${stamp_page} -DPAGE=${PROJECT_SOURCE_DIR}/docs/man/${page}
                -DOUTPUT=${CMAKE_BINARY_DIR}/man/${page}
                -P ${CMAKE_CURRENT_LIST_DIR}/stamp-man-page.cmake
        COMMAND ${CMAKE_COMMAND} -DMANDOC=${MANDOC_PROGRAM}
                -DPAGE=${CMAKE_BINARY_DIR}/man/${page} -DOUTPUT=${output}
                -P ${CMAKE_CURRENT_LIST_DIR}/render-man-page.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_CURRENT_LIST_DIR}/render-man-page.cmake
                ${CMAKE_CURRENT_LIST_DIR}/stamp-man-page.cmake
        COMMENT "Rendering the manual page ${page} as HTML" VERBATIM)
      list(APPEND man_outputs ${output})
    endforeach()
    install(FILES ${man_outputs} DESTINATION ${SCHEDULER_INSTALL_DOC_DIR})
  else()
    message(WARNING "mandoc was not found: the Windows zip will carry no manual pages "
                    "(Debian: apt-get install mandoc)")
  endif()
else()
  foreach(page ${SCHEDULER_MAN_PAGES})
    set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${stamp_page} -DPAGE=${PROJECT_SOURCE_DIR}/docs/man/${page}
              -DOUTPUT=${CMAKE_BINARY_DIR}/man/${page}
              -P ${CMAKE_CURRENT_LIST_DIR}/stamp-man-page.cmake
      COMMAND /bin/sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/man/${page} ${output}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_CURRENT_LIST_DIR}/stamp-man-page.cmake
      COMMENT "Compressing the manual page ${page}" VERBATIM)
    list(APPEND man_outputs ${output})
  endforeach()
  install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(man_outputs)
  add_custom_target(manual_pages ALL DEPENDS ${man_outputs})
endif()

# Bash completion of every program, where bash-completion looks for it by
# the command's name: one script, installed under each name.
if(NOT WIN32)
  foreach(program scheduler scheduler-plan scheduler-batch scheduler-cluster)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/scheduler
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program})
  endforeach()
endif()

# Last of the documents, so that it sees what the install holds: the
# README's links to files the install lacks (the pages' sources, the
# benchmarks' folder) are rewritten to what is there, or to plain text.
install(CODE "set(README \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SCHEDULER_INSTALL_DOC_DIR}/README.md\")
              include(\"${CMAKE_CURRENT_LIST_DIR}/install-readme.cmake\")")

set(CPACK_PACKAGE_NAME scheduler)
set(CPACK_PACKAGE_VENDOR "the scheduler's authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Runs timed jobs one per processor, each pinned before it starts")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
# Without the debug information of a RelWithDebInfo build.
set(CPACK_STRIP_FILES ON)
# Packages land in the build folder's packages/, not beside the sources.
set(CPACK_OUTPUT_FILE_PREFIX packages)

if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/deb-package.cmake)
endif()
include(CPack)
