# Helpers every module uses to declare its tests and benchmarks.

# telverine_test(<name> SOURCES <files...> [LIBS <targets...>])
# A GoogleTest program; each test case becomes its own CTest entry.
function(telverine_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "TELVERINE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# telverine_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# Built only when Google Benchmark is present; never run by the tests.
function(telverine_benchmark name)
  if(NOT TELVERINE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# telverine_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>])
# A libFuzzer target (a file defining LLVMFuzzerTestOneInput). In a clang build with
# TELVERINE_FUZZ=ON it links libFuzzer and scripts/run-fuzz runs it for a bounded time;
# in every other build it links a replay driver and CTest feeds it the seed corpus.
# In that build every source carries libFuzzer's coverage marks (fuzzer-no-link), so that it
# steers by the libraries a target exercises and not by the harness file alone; the harness
# alone links libFuzzer's driver.
option(TELVERINE_FUZZ "Build fuzz targets with libFuzzer (clang only)" OFF)
if(TELVERINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TELVERINE_FUZZ needs clang (CXX=clang++)")
  endif()
  if(NOT TELVERINE_SANITIZE)
    message(FATAL_ERROR "TELVERINE_FUZZ needs TELVERINE_SANITIZE=ON (fuzzing runs under ASan+UBSan)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
function(telverine_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(TELVERINE_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY TELVERINE_FUZZERS "${name}|${F_CORPUS}")
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cc)
    add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
  endif()
endfunction()
