# One room trial (cmake -P): builds TARGET in the build directory BUILD, a source in a
# room's view that includes HEADER, and fails unless the build goes as EXPECT says:
# "builds", or "refused" for HEADER not found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} did not build in a room that may use it:\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the build took ${HEADER} in a room that may not use it")
endif()
# g++ and clang say it their own ways.
string(FIND "${output}" "${HEADER}: No such file or directory" gnu)
string(FIND "${output}" "'${HEADER}' file not found" clang)
if(gnu EQUAL -1 AND clang EQUAL -1)
  message(FATAL_ERROR "the build failed, but not for ${HEADER} not found:\n${output}")
endif()
message(STATUS "refused, as it must be: ${HEADER} not found")
