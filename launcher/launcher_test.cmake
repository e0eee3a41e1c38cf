# telverine run "ECHO hello" prints hello; a program's exit code (and EXIT n) becomes the
# process's exit status.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${TELVERINE} --root ${WORK} run "ECHO hello"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^hello\n$")
  message(FATAL_ERROR "ECHO: rc=${rc} out=[${out}]")
endif()
execute_process(COMMAND ${TELVERINE} --root ${WORK} run "EXIT 7" RESULT_VARIABLE rc)
if(NOT rc EQUAL 7)
  message(FATAL_ERROR "EXIT 7 gave ${rc}")
endif()
execute_process(COMMAND ${TELVERINE} --root ${WORK} run "NOSUCH" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT out MATCHES "Bad command or file name")
  message(FATAL_ERROR "NOSUCH: rc=${rc} out=[${out}]")
endif()
file(WRITE ${WORK}/C/RETCODE.EXE "MZ")
execute_process(COMMAND ${TESTBENCH} --root ${WORK} run "RETCODE 42" RESULT_VARIABLE rc)
if(NOT rc EQUAL 42)
  message(FATAL_ERROR "RETCODE 42 gave ${rc}")
endif()
# The installed system converts a PCL job with text: PRTCONV finds LZR and its fonts
# directory in C:\FAX (a job whose typefaces are missing fails).
file(WRITE ${WORK}/C/LETTER.PCL "\e(s1p12v0s0b4101THello\r\n\f")
execute_process(COMMAND ${TELVERINE} --root ${WORK} run "PRTCONV /H LETTER.PCL"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/C/LETTER.DCX OR NOT EXISTS ${WORK}/C/FAX/LZRFONTS/IF.DSC)
  message(FATAL_ERROR "PRTCONV /H: rc=${rc} out=[${out}]")
endif()
# A new drive holds the README's sample letter. Unpinned, the PC's clock is the host's, so the
# files it writes sort with the host's; --date pins it.
execute_process(COMMAND ${TELVERINE} --root ${WORK}/fresh run "PRTCONV LETTER.TXT /A"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(TIMESTAMP ${WORK}/fresh/C/LETTER.DCX written "%s" UTC)
string(TIMESTAMP now "%s" UTC)
math(EXPR early "${now} - 120")
math(EXPR late "${now} + 120")
if(NOT rc EQUAL 0 OR NOT written OR written LESS early OR written GREATER late)
  message(FATAL_ERROR "PRTCONV LETTER.TXT /A: rc=${rc} written=${written} now=${now} out=[${out}]")
endif()
execute_process(COMMAND ${TELVERINE} --root ${WORK}/fresh --date 1993-06-01 --time 10:00:00
                        run "PRTCONV LETTER.TXT PINNED.DCX /A" RESULT_VARIABLE rc)
file(TIMESTAMP ${WORK}/fresh/C/PINNED.DCX written "%Y-%m-%d" UTC)
if(NOT rc EQUAL 0 OR NOT written STREQUAL "1993-06-01")
  message(FATAL_ERROR "--date 1993-06-01 --time 10:00:00: rc=${rc} written=${written}")
endif()
