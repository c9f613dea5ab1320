# GoogleTest built from its sources with the project's own compiler, for
# builds that cannot use an installed one: a cross build (the MinGW-w64 one),
# or any build given SCHEDULER_GTEST_SOURCE_DIR. Makes the same targets as
# find_package(GTest): GTest::gtest and GTest::gtest_main.

set(SCHEDULER_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest's sources, built when the tests cannot use an installed GoogleTest")
if(NOT EXISTS "${SCHEDULER_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${SCHEDULER_GTEST_SOURCE_DIR}; "
                      "install Debian's googletest package or set SCHEDULER_GTEST_SOURCE_DIR")
endif()

# The same C runtime as the programs (the DLL one with MSVC), no GoogleMock,
# nothing installed with the project.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)

add_subdirectory("${SCHEDULER_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# GoogleTest is compiled with its own warning options, not with the
# project's stricter ones.
foreach(gtest_target gtest gtest_main)
  get_target_property(gtest_options ${gtest_target} COMPILE_OPTIONS)
  if(gtest_options)
    list(REMOVE_ITEM gtest_options -Wconversion -Wsign-conversion)
    set_target_properties(${gtest_target} PROPERTIES COMPILE_OPTIONS "${gtest_options}")
  endif()
endforeach()

if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
endif()
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
