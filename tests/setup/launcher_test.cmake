# SETUP through the launcher on a new machine folder: the unattended run moves the board to
# 310h and IRQ 10 and ends 0 (NOREBOOT); the store file shows it to Python; the next run, at
# the new base, reboots the PC and ends with the reset's own status; looked for at the old
# base, the board is not found and nothing is written.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/A)
file(WRITE ${WORK}/A/SETUP.EXE "MZ")
file(COPY ${SOURCE}/setup/PRINTERS.DAT DESTINATION ${WORK}/A)
set(run ${TELVERINE} --root ${WORK} --date 1994-03-15 --no-autoexec run)
execute_process(COMMAND ${run} "A:SETUP PIO=310 PIRQ=10 NOREBOOT" INPUT_FILE /dev/null
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "unattended run: rc=${rc} out=[${out}] err=[${err}]")
endif()
execute_process(COMMAND ${PYTHON} ${SOURCE}/tests/setup/store_check.py ${WORK}/board.nv 1 5
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "store file: ${out}")
endif()
execute_process(COMMAND ${run} "A:SETUP DIO=310 PIRQ=11" INPUT_FILE /dev/null
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 3)
  message(FATAL_ERROR "the run that reboots: rc=${rc} err=[${err}]")
endif()
execute_process(COMMAND ${PYTHON} ${SOURCE}/tests/setup/store_check.py ${WORK}/board.nv 1 6
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "store file after the second run: ${out}")
endif()
file(READ ${WORK}/board.nv before HEX)
execute_process(COMMAND ${run} "A:SETUP DIO=350 PIRQ=10" INPUT_FILE /dev/null
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
file(READ ${WORK}/board.nv after HEX)
if(NOT rc EQUAL 0 OR NOT before STREQUAL after)
  message(FATAL_ERROR "looked for at 350h: rc=${rc}, the store changed: ${NOT before STREQUAL after}")
endif()
file(REMOVE_RECURSE ${WORK})
