# Renders one manual page as HTML with mandoc, for the Windows zip:
#
#   cmake -DMANDOC=PATH -DPAGE=FILE -DOUTPUT=FILE -P render-man-page.cmake
#
# PAGE is a page as stamped by stamp-man-page.cmake, whose .Os names the
# package instead of the build machine's system. A cross-reference links to
# the page rendered beside it.
execute_process(COMMAND "${MANDOC}" -T html -O man=%N.%S.html "${PAGE}"
                OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "mandoc could not render ${PAGE}: ${status}")
endif()
