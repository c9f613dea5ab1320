# Writes a manual page as it is installed for one system: the page of
# docs/man/ with the text of that system alone, after a check that it names
# the package's name and version where man shows them:
#
#   cmake -DPAGE=FILE -DOUTPUT=FILE -DPACKAGE=NAME -DVERSION=TEXT -DSYSTEM=linux|windows
#         -P stamp-man-page.cmake
#
# In the sources, text for one system stands between the comment lines
# `.\" {linux` or `.\" {windows` and `.\" }`. A Linux block is plain mdoc;
# a Windows block is commented out line by line (`.\" ` before each), so
# that man and mandoc, reading the sources on Linux, see the Linux page.
#
# Each page carries the name and version itself, so that `man -l` on the
# sources shows what the installed page shows: in its footer (`.Os NAME
# VERSION`) and, for groff, in its header, where groff's mdoc would
# otherwise name "BSD" (`.ds doc-volume-operating-system NAME VERSION`
# before .Dt; mandoc takes the header from .Os). The version is set in the
# project's CMakeLists.txt; a page that names another one fails the build
# here, so that no page is installed with a version that is not the
# package's.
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

# groff's mdoc names the header's volume as .Dt reads it: the string is
# set before .Dt.
set(stamp "${PACKAGE} ${VERSION}")
foreach(needed "\n.ds doc-volume-operating-system ${stamp}\n.Dt " "\n.Os ${stamp}\n")
  string(FIND "${text}" "${needed}" at)
  if(at EQUAL -1)
    string(STRIP "${needed}" line)
    string(REPLACE "\n.Dt" " (before .Dt)" line "${line}")
    message(FATAL_ERROR "${PAGE} does not name the package as ${stamp}: it needs the line ${line}")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${text}")
