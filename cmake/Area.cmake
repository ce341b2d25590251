# The heavy headers nearly every file includes are compiled once per target: the standard
# containers, nlohmann/json, {fmt}, tl::expected, the JSON dialect, spdlog outside the contracts
# area (which does not link it), and GoogleTest in test programs.
function(lumivale_precompile target)
  set(headers <string> <string_view> <vector> <map> <optional> <variant> <memory> <functional>
      <filesystem> <chrono> <nlohmann/json.hpp> <tl/expected.hpp> <fmt/format.h>
      "${CMAKE_SOURCE_DIR}/contracts/json/dialect.hpp" ${ARGN})
  if(NOT target STREQUAL "lumivale_contracts" AND NOT target STREQUAL "contracts_tests")
    list(APPEND headers <spdlog/spdlog.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# lumivale_area(NAME DEPS <targets...> [TEST_DEPS <targets...>])
#
# Builds one static library `lumivale_<NAME>` from every .cpp below the area folder except
# those under tests/, fuzz/ and bin/, and one test program `<NAME>_tests` from tests/*.cpp.
# Headers are included from the repository root ("core/store/store.hpp").
function(lumivale_area name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/${name})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|bin)/")
  add_library(lumivale_${name} STATIC ${srcs})
  target_include_directories(lumivale_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(lumivale_${name} PUBLIC ${A_DEPS})
  lumivale_precompile(lumivale_${name})
  if(LUMIVALE_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      if(LUMIVALE_UNITY)
        set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMIVALE_UNITY_BATCH})
      endif()
      target_link_libraries(${name}_tests PRIVATE lumivale_${name} ${A_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      # No checkout path is compiled in (contracts/testing/dirs.hpp finds the trees at run time),
      # so the compiler cache shares test objects between clones.
      lumivale_precompile(${name}_tests <gtest/gtest.h> <gmock/gmock.h>)
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "LUMIVALE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endif()
  endif()
endfunction()
