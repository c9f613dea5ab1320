# What the tests need when they run under wine (a cross build): time for the
# first run, which makes the wine prefix, to list a program's tests; and the
# wine server's stop once every test has run. Natively it sets nothing.
#
# SCHEDULER_DISCOVERY_OPTIONS: extra arguments for gtest_discover_tests.

set(SCHEDULER_DISCOVERY_OPTIONS)
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "No wine was found: the tests are built, but cannot run here")
  return()
endif()

add_test(NAME wine_server_stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server TIMEOUT 60)
set(SCHEDULER_DISCOVERY_OPTIONS DISCOVERY_TIMEOUT 120 PROPERTIES FIXTURES_REQUIRED wine_server)
