# Writes a manual page as it is installed for one system: the page of
# docs/man/ with the package's name and version in its footer (.Os) and,
# for groff, in its header, where groff's mdoc would otherwise name "BSD";
# and with the text of that system alone:
#
#   cmake -DPAGE=FILE -DOUTPUT=FILE -DPACKAGE=NAME -DVERSION=TEXT -DSYSTEM=linux|windows
#         -P stamp-man-page.cmake
#
# In the sources, text for one system stands between the comment lines
# `.\" {linux` or `.\" {windows` and `.\" }`. A Linux block is plain mdoc;
# a Windows block is commented out line by line (`.\" ` before each), so
# that man and mandoc, reading the sources on Linux, see the Linux page.
# The pages in the sources keep a bare .Os, so that the version is written
# only in the project's CMakeLists.txt.
if(NOT SYSTEM MATCHES "^(linux|windows)$")
  message(FATAL_ERROR "SYSTEM must be linux or windows, not '${SYSTEM}'")
endif()
file(READ "${PAGE}" text)
# One list element per line: the page's own semicolons are kept aside.
string(REPLACE ";" "@SEMICOLON@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(kept "")
set(block "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^\\.\\\\\" \\{(linux|windows)$")
    if(NOT block STREQUAL "")
      message(FATAL_ERROR "${PAGE}:${number}: a block opens inside the ${block} block")
    endif()
    set(block "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(line STREQUAL ".\\\" }")
    if(block STREQUAL "")
      message(FATAL_ERROR "${PAGE}:${number}: a block closes that was not open")
    endif()
    set(block "")
    continue()
  endif()
  if(block STREQUAL "windows")
    if(NOT line MATCHES "^\\.\\\\\" ")
      message(FATAL_ERROR "${PAGE}:${number}: a Windows line must be commented out")
    endif()
    if(SYSTEM STREQUAL "windows")
      string(SUBSTRING "${line}" 4 -1 line)
      list(APPEND kept "${line}")
    endif()
  elseif(block STREQUAL "" OR block STREQUAL SYSTEM)
    list(APPEND kept "${line}")
  endif()
endforeach()
if(NOT block STREQUAL "")
  message(FATAL_ERROR "${PAGE}: the ${block} block is never closed")
endif()
string(REPLACE ";" "\n" text "${kept}")
string(REPLACE "@SEMICOLON@" ";" text "${text}")

string(FIND "${text}" "\n.Os\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no bare .Os line to stamp")
endif()
string(REPLACE "\n.Os\n" "\n.Os ${PACKAGE} ${VERSION}\n" text "${text}")
# groff's mdoc names the header's volume as .Dt reads it: the name goes first.
string(REPLACE "\n.Dt " "\n.ds doc-volume-operating-system ${PACKAGE} ${VERSION}\n.Dt " text "${text}")
file(WRITE "${OUTPUT}" "${text}")
