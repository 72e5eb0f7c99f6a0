# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# cmake [-DEMULATOR=<program;args>] -DPROGRAM=<path> -DARGS=<a;b> -DOUTPUT=<file> -P RunToFile.cmake
# Runs the program (through the emulator when one is given: a cross-built
# program) and writes its standard output to the file; a failure fails the
# build step.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
