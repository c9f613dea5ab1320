# Writes a manual page as it is installed: the page of docs/man/ with the
# package's name and version in its footer (.Os) and, for groff, in its
# header, where groff's mdoc would otherwise name "BSD":
#
#   cmake -DPAGE=FILE -DOUTPUT=FILE -DPACKAGE=NAME -DVERSION=TEXT -P stamp-man-page.cmake
#
# The pages in the sources keep a bare .Os, so that the version is written
# only in the project's CMakeLists.txt.
file(READ "${PAGE}" text)
string(FIND "${text}" "\n.Os\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no bare .Os line to stamp")
endif()
string(REPLACE "\n.Os\n" "\n.Os ${PACKAGE} ${VERSION}\n" text "${text}")
# groff's mdoc names the header's volume as .Dt reads it: the name goes first.
string(REPLACE "\n.Dt " "\n.ds doc-volume-operating-system ${PACKAGE} ${VERSION}\n.Dt " text "${text}")
file(WRITE "${OUTPUT}" "${text}")
