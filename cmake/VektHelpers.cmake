# Shared build rules: warnings, sanitizers, tests with labels, fuzz targets.

if(VEKT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors on our own targets.
function(vekt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  # GCC 12 reports false positives in std::string at -O2 and above (restrict, stringop-overflow).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# A hung test fails within this many seconds, whatever ctest is called with (a TIMEOUT property
# holds over ctest's --timeout).
set(VEKT_TEST_TIMEOUT 90 CACHE STRING "Seconds one test may run before ctest fails it")

# vekt_add_test(NAME name LABEL label SOURCES ... [DEPS ...])
# One test binary per subsystem folder; every test in it carries the folder's label and the timeout.
function(vekt_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  vekt_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${VEKT_TEST_TIMEOUT} ENVIRONMENT "VEKT_CONTENT_DIR=${VEKT_CONTENT_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# vekt_link_net_harness(target PUBLIC|PRIVATE)
# Gives a test target the multi-client harness of tests/support/net: the networking tests' library
# when the tree has it (it may be declared after the caller's folder, which target_link_libraries
# allows), else the harness's source.
function(vekt_link_net_harness target scope)
  set(net_lists ${PROJECT_SOURCE_DIR}/tests/net/CMakeLists.txt)
  set(net_harness_lib "")
  if(EXISTS ${net_lists})
    file(STRINGS ${net_lists} net_harness_lib REGEX "add_library\\(vekt_net_harness ")
  endif()
  if(net_harness_lib)
    target_link_libraries(${target} ${scope} vekt_net_harness)
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/net/harness.cpp)
  endif()
endfunction()

# vekt_add_fuzz(NAME name SOURCES ... [DEPS ...] [INCLUDES dir ...] [LABEL label])
# In the fuzz build: a libFuzzer binary (src/ and INCLUDES on its include path, warnings as errors,
# msgpack without boost). In a test build: a short run of that binary as a test.
function(vekt_add_fuzz)
  cmake_parse_arguments(F "" "NAME;LABEL" "SOURCES;DEPS;INCLUDES" ${ARGN})
  if(VEKT_FUZZ_ONLY)
    add_executable(${F_NAME} ${F_SOURCES})
    vekt_warnings(${F_NAME})
    target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${F_INCLUDES})
    target_compile_definitions(${F_NAME} PRIVATE MSGPACK_NO_BOOST)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -g)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
    # Every fuzzer lands in <fuzz build>/fuzz, where the test build looks for it.
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  elseif(VEKT_FUZZ_DIR)
    if(NOT F_LABEL)
      set(F_LABEL fuzz)
    endif()
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME fuzz.${F_NAME}
      COMMAND ${VEKT_FUZZ_DIR}/fuzz/${F_NAME} -max_total_time=5 -rss_limit_mb=2048 ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
    set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS "${F_LABEL};fuzz" TIMEOUT 120)
  endif()
endfunction()
