# Cross-building the Windows programs on Linux with clang and lld, against
# the MinGW-w64 headers and libraries, and running them (the tests included)
# under wine: the second Windows compiler beside cmake/mingw-w64.cmake.
#
#   cmake --workflow --preset windows-clang
#
# clang's MinGW driver finds GCC's C++ library only in a folder named by a
# bare version; Debian's MinGW-w64 GCC keeps it in 12-posix and 12-win32, so
# it is named here: libstdc++ and libgcc of the POSIX thread model (the one
# cmake/mingw-w64.cmake uses, std::thread over winpthreads), everything
# linked statically, so that the .exe files need no DLL beside them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_SYSROOT /usr/${MINGW_TRIPLET})
# The host's ar would write an archive index without the symbols of COFF
# objects.
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14 ${MINGW_TRIPLET}-windres)

file(GLOB mingw_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${MINGW_TRIPLET}/*-posix)
list(SORT mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
set(MINGW_GCC_DIR "")
if(mingw_gcc_dirs)
  list(GET mingw_gcc_dirs 0 MINGW_GCC_DIR)
endif()
if(NOT IS_DIRECTORY "${MINGW_GCC_DIR}/include/c++")
  message(FATAL_ERROR "No MinGW-w64 GCC of the POSIX thread model in /usr/lib/gcc/${MINGW_TRIPLET}: "
                      "install Debian's g++-mingw-w64-x86-64-posix")
endif()
# Given as standard include directories and libraries, so that a
# CMAKE_CXX_FLAGS or CMAKE_EXE_LINKER_FLAGS of one's own keeps them; the
# folder of the libraries is in the linker flags too, for CMake's checks of
# the compilers, which link without the standard libraries.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${MINGW_GCC_DIR}/include/c++ ${MINGW_GCC_DIR}/include/c++/${MINGW_TRIPLET} ${MINGW_GCC_DIR}/include/c++/backward)
# libgcc's thread-local emulation needs winpthread, which GCC's own driver
# adds for its POSIX thread model and clang's does not.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -static -L${MINGW_GCC_DIR}")
set(CMAKE_C_STANDARD_LIBRARIES "-L${MINGW_GCC_DIR} -lpthread" CACHE STRING
    "Libraries linked into every C program")
set(CMAKE_CXX_STANDARD_LIBRARIES "-L${MINGW_GCC_DIR} -lpthread" CACHE STRING
    "Libraries linked into every C++ program")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/wine-emulator.cmake)
