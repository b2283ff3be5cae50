# velmo_library(<name> [DEPS libs...] [TEST_DEPS libs...])
#
# A library is every .cpp below the current folder except tests (*_test.cpp), benchmarks
# (*_bench.cpp), programs (*_main.cpp) and sub-folders with a CMakeLists.txt of their own. Its
# tests form one binary, <name>_test, which keeps every library it loads until it ends
# (testing/kept_libraries.cpp); each benchmark is a program of its own, <stem>.
function(velmo_library name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A sub-folder with a CMakeLists.txt of its own is a library of its own.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(lists ${own_lists})
    get_filename_component(sub ${lists} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${sub}/")
  endforeach()
  set(tests ${sources})
  set(benches ${sources})
  list(FILTER sources EXCLUDE REGEX "(_test|_bench|_main)\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER benches INCLUDE REGEX "_bench\\.cpp$")

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    velmo_precompile(${name})
  else()
    # A library that has no sources yet (headers only, or nothing at all).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()

  if(VELMO_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${A_TEST_DEPS} velmo_testing_kept GTest::gmock
                          GTest::gtest_main)
    velmo_precompile_test(${name}_test)
    # Listing a sanitized test program's tests can take many seconds on a busy machine.
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
  if(VELMO_BENCHMARKS)
    foreach(bench ${benches})
      get_filename_component(stem ${bench} NAME_WE)
      add_executable(${stem} ${bench})
      target_link_libraries(${stem} PRIVATE ${name} ${A_TEST_DEPS} benchmark::benchmark)
    endforeach()
  endif()
endfunction()

function(velmo_precompile target)
  target_precompile_headers(${target} PRIVATE
    <nlohmann/json.hpp> <string> <string_view> <vector> <optional> <variant> <map>
    <memory> <functional> <chrono>)
endfunction()

# A test binary precompiles GoogleTest as well.
function(velmo_precompile_test target)
  velmo_precompile(${target})
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# velmo_embed(<target> <symbol> <file>)
#
# Compiles <file> into <target> as `extern const unsigned char <symbol>[]` with its length in
# `extern const std::size_t <symbol>_size`, both in namespace velmo::embedded.
function(velmo_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
  # A large array of its own: compiled alone, so that editing a source never recompiles it.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
