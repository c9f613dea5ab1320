# Run at install time, after the documents are in place: rewrites the
# installed README so that it links only to what the install holds. A link
# to a manual page's source links to the page rendered beside the README
# where there is one (the Windows zip); any other link to a file that the
# install lacks becomes its plain text.
#
#   README: the installed README.md
file(READ "${README}" text)
get_filename_component(folder "${README}" DIRECTORY)
string(REGEX MATCHALL "\\[[^]]*\\]\\([^)]*\\)" found "${text}")
list(REMOVE_DUPLICATES found)
foreach(link IN LISTS found)
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\1" label "${link}")
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\2" target "${link}")
  if(target MATCHES "^[a-zA-Z][a-zA-Z0-9+.-]*:")
    continue()
  endif()
  string(REGEX REPLACE "#.*$" "" file_part "${target}")
  if(file_part STREQUAL "" OR EXISTS "${folder}/${file_part}")
    continue()
  endif()
  get_filename_component(name "${file_part}" NAME)
  if(file_part MATCHES "^docs/man/." AND EXISTS "${folder}/${name}.html")
    string(REPLACE "${link}" "[${label}](${name}.html)" text "${text}")
  else()
    string(REPLACE "${link}" "${label}" text "${text}")
  endif()
endforeach()
file(WRITE "${README}" "${text}")
