# Installing and packaging: both programs into bin/ (the install() of the
# root CMakeLists.txt), the README and its picture as documentation, and CPack's
# archive of that: a zip on Windows, a .tar.gz elsewhere.
#
#   cpack                                  (in build/windows: the Windows zip)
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
# The README shows the benchmarks' timeline by its path in the sources: the
# same path beside the installed README holds it, so the link does not dangle.
install(FILES bench/results/timeline.svg DESTINATION ${SCHEDULER_INSTALL_DOC_DIR}/bench/results)

set(CPACK_PACKAGE_NAME scheduler)
set(CPACK_PACKAGE_VENDOR "the scheduler's authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Runs timed jobs one per processor, each pinned before it starts")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
# Without the debug information of a RelWithDebInfo build.
set(CPACK_STRIP_FILES ON)
# Packages land in the build folder's packages/, not beside the sources.
set(CPACK_OUTPUT_FILE_PREFIX packages)
include(CPack)
