# skivra_test(<name> SOURCES <files...> LIBS <targets...> LABELS <labels...>)
# One GoogleTest executable registered with ctest under the given labels; the
# first label is the module folder, cross-process tests add "e2e".
function(skivra_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Line tables are all a failing test's backtrace needs; full debug
  # information makes an optimised test file take about half as long again.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(NOT "e2e" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY SKIVRA_UNIT_TESTS ${name})
  endif()
endfunction()

# Target `unit_tests`: every test executable without the e2e label, so the
# sanitizer configuration builds only what it runs. Call once, at the end.
function(skivra_unit_tests_target)
  get_property(tests GLOBAL PROPERTY SKIVRA_UNIT_TESTS)
  add_custom_target(unit_tests)
  add_dependencies(unit_tests ${tests})
endfunction()
