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
