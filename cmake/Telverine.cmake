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
