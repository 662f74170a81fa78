# Runs one fuzz target over its corpus, bounded by the number of inputs:
#   cmake -DFUZZER=<exe> -DCORPUS=<dir> -DNEW_INPUTS=<dir> -DARGUMENTS=<list>
#         -P run_fuzzer.cmake
# libFuzzer writes new inputs to the first corpus directory it is given:
# NEW_INPUTS, emptied first, so that every run starts from the same corpus. A
# failing input is written to NEW_INPUTS as crash-*, leak-* or timeout-*.
file(REMOVE_RECURSE ${NEW_INPUTS})
file(MAKE_DIRECTORY ${NEW_INPUTS})
execute_process(
  COMMAND ${FUZZER} ${ARGUMENTS} -artifact_prefix=${NEW_INPUTS}/ ${NEW_INPUTS} ${CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); its input is in ${NEW_INPUTS}")
endif()
