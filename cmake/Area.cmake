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
  if(LUMIVALE_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      target_link_libraries(${name}_tests PRIVATE lumivale_${name} ${A_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE LUMIVALE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LUMIVALE_BINARY_DIR="${CMAKE_BINARY_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "LUMIVALE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endif()
  endif()
endfunction()
