# Runs cfgdump on record files made here: text of the record's size is a valid record.
file(MAKE_DIRECTORY ${WORK})
string(REPEAT "A" 512 fax)
string(REPEAT "B" 768 manager)
string(REPEAT "C" 511 short)
file(WRITE ${WORK}/FAX.CFG "${fax}")
file(WRITE ${WORK}/QSERVE.CFG "${manager}")
file(WRITE ${WORK}/SHORT.CFG "${short}")
file(MAKE_DIRECTORY ${WORK}/FOLDER.CFG)

function(expect_run code out_regex err_regex)
  execute_process(COMMAND ${CFGDUMP} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL code OR NOT out MATCHES "${out_regex}" OR NOT err MATCHES "${err_regex}")
    message(FATAL_ERROR "cfgdump ${ARGN}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

expect_run(0 "FaxConfig, 512 bytes\n.*\\+164   PhonebookName +\"AAAAAAAAAAAAA\"\n.*\\+177   DoubleClickSpeed +16705 \\(4141h\\)\n.*\\+511   \\(unnamed\\) +65 \\(41h\\)\n$" "^$"
           ${WORK}/FAX.CFG)
expect_run(0 "ManagerConfig, 768 bytes\n.*\\+530   CasMultiplex +66 \\(42h\\)\n" "^$" ${WORK}/QSERVE.CFG)
expect_run(1 "^$" "SHORT.CFG: 511 bytes, neither" ${WORK}/SHORT.CFG)
expect_run(1 "^$" "SHORT.CFG: 511 bytes, could not read a FaxConfig record of 512 bytes" --fax ${WORK}/SHORT.CFG)
expect_run(1 "^$" "MISSING.CFG: not found" ${WORK}/MISSING.CFG)
expect_run(1 "ManagerConfig" "FAX.CFG: 512 bytes, could not read a ManagerConfig" --manager ${WORK}/QSERVE.CFG ${WORK}/FAX.CFG)
expect_run(1 "^$" "FOLDER.CFG: is a folder, not a record file" ${WORK}/FOLDER.CFG)
expect_run(1 "^$" "FOLDER.CFG: is a folder, not a record file" --fax ${WORK}/FOLDER.CFG)
expect_run(2 "^$" "^cfgdump: unknown option --help\nusage: " --help ${WORK}/FAX.CFG)
expect_run(2 "^$" "^cfgdump: unknown option -x\nusage: " ${WORK}/FAX.CFG -x)
