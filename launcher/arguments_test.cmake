# The launcher's argument errors: each names the bad argument on standard error and exits 2
# before the PC starts (no drive folder is made, nothing is printed on standard output, a
# file in the way of --modem-pty is left as it was).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/folder)
file(WRITE ${WORK}/file "keep me")
# Each case: the arguments (","-separated), "|", the text standard error must hold.
set(cases
  "--bogus,run,ECHO started|unknown option --bogus"
  "--number,12ab,run,ECHO started|--number 12ab: not a number"
  "--number|--number needs a value"
  "--ems-pages,x,run,ECHO started|--ems-pages x: not a page count"
  "--xms-kb,70000,run,ECHO started|--xms-kb 70000: not a size"
  "--dos,3.x,run,ECHO started|--dos 3.x: not a DOS version"
  "--date,1993-13-01,run,ECHO started|--date 1993-13-01: not a date"
  "--date,1993-06-01x,run,ECHO started|--date 1993-06-01x: not a date"
  "--time,25:00,run,ECHO started|--time 25:00: not a time"
  "--video,tv,run,ECHO started|--video tv: not mda, hercules"
  "--rows,30,run,ECHO started|--rows 30: not 25"
  "--country,7,run,ECHO started|--country 7: not a country code"
  "run|run needs a command line"
  "--modem-pty,${WORK}/none/tty,run,ECHO started|--modem-pty ${WORK}/none/tty: no folder ${WORK}/none"
  "--modem-pty,${WORK}/file,run,ECHO started|--modem-pty ${WORK}/file: exists and is not a pty link"
  "--modem-pty,${WORK}/folder,run,ECHO started|--modem-pty ${WORK}/folder: exists and is not a pty link"
  "--root,${WORK}/file,run,ECHO started|cannot make the drive folder ${WORK}/file/C")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 1 want)
  list(GET parts 0 args)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${TELVERINE} --root ${WORK}/root ${args}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(FIND "${err}" "telverine: ${want}" at)
  if(NOT rc EQUAL 2 OR at EQUAL -1 OR NOT out STREQUAL "" OR EXISTS ${WORK}/root)
    message(FATAL_ERROR "[${case}]: rc=${rc} out=[${out}] err=[${err}]")
  endif()
endforeach()
file(READ ${WORK}/file kept)
if(NOT kept STREQUAL "keep me" OR NOT IS_DIRECTORY ${WORK}/folder)
  message(FATAL_ERROR "a path given to --modem-pty was changed")
endif()
file(REMOVE_RECURSE ${WORK})
