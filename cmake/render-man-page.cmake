# Renders one manual page as HTML with mandoc, for the Windows zip:
#
#   cmake -DMANDOC=PATH -DOS=TEXT -DPAGE=FILE -DOUTPUT=FILE -P render-man-page.cmake
#
# OS stands in the page's footer instead of the build machine's system.
execute_process(COMMAND "${MANDOC}" -T html "-Ios=${OS}" "${PAGE}"
                OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "mandoc could not render ${PAGE}: ${status}")
endif()
