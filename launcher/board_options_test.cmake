# The launcher's board options: a PC with TELVERIN.SYS in CONFIG.SYS runs a command on an
# exchange it serves, with its serial port on a pseudo-terminal; both are gone afterwards.
# A number that is not all digits is refused.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/C/FAX)
file(WRITE ${WORK}/C/CONFIG.SYS "DEVICE=C:\\FAX\\TELVERIN.SYS\r\n")
file(WRITE ${WORK}/C/FAX/TELVERIN.SYS "MZ")
string(RANDOM LENGTH 12 tag)
set(sock /tmp/telverine-opt-${tag}.sock)
set(pty /tmp/telverine-opt-${tag}.tty)
# A failure says why after removing what a failed run may have left in /tmp.
macro(fail why)
  file(REMOVE ${sock} ${pty} ${pty}.status ${pty}.status.new)
  message(FATAL_ERROR "${why}")
endmacro()
execute_process(COMMAND ${TELVERINE} --root ${WORK} --number 5551009 --exchange ${sock}
                        --modem-pty ${pty} run "ECHO hi"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^hi\n$" OR NOT err STREQUAL "")
  fail("board options: rc=${rc} out=[${out}] err=[${err}]")
endif()
if(EXISTS ${sock} OR EXISTS ${pty})
  fail("the socket or the pty link was left behind")
endif()
execute_process(COMMAND ${TELVERINE} --root ${WORK} --number 55x1 run "ECHO hi"
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "--number 55x1 gave ${rc}")
endif()
file(REMOVE_RECURSE ${WORK})
