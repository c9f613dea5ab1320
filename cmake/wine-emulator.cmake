# Every program a Windows cross build makes runs through cmake/wine-run.sh:
# it keeps a wine prefix of this build's own under the build folder and one
# wine server for it (see that script). The tests stop the server when they
# end. Included by the tool-chain files of the Windows cross builds.
find_program(WINE_PROGRAM NAMES wine wine64 PATHS /usr/lib/wine DOC "wine, to run the Windows programs")
find_program(WINESERVER_PROGRAM NAMES wineserver PATHS /usr/lib/wine DOC "wine's server")
set(WINE_PREFIX_DIR "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "The wine prefix the tests run in")
if(WINE_PROGRAM AND WINESERVER_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "/bin/sh;${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${WINE_PREFIX_DIR};${WINE_PROGRAM};${WINESERVER_PROGRAM}")
endif()
