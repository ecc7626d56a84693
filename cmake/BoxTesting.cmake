# box_add_test(<name> SOURCES <files...> [LIBS <libs...>] [BLACKBOX]
#              [PROPERTIES <ctest properties...>])
#
# A GoogleTest program whose cases ctest runs one process each. BLACKBOX tests
# run the built programs: they link the test kit, whose main() moves every
# case into private namespaces, and they learn where the programs are.
include(GoogleTest)

function(box_add_test name)
  cmake_parse_arguments(T "BLACKBOX" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(T_BLACKBOX)
    target_link_libraries(${name} PRIVATE testkit_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()
