# SPDX-License-Identifier: Apache-2.0
# box_add_test(<name> SOURCES <files...> [LIBS <libs...>] [BLACKBOX]
#              [PROPERTIES <ctest properties...>])
#
# A GoogleTest program whose cases ctest runs one process each. BLACKBOX tests
# run the built programs: they link the test kit, whose main() moves every
# case into private namespaces, and they learn where the programs are.
# In a cross build every test program is compiled with BOX_EMULATED_TARGET:
# its tests run under qemu-user on the build host (tests/support/emulation.h).
include(GoogleTest)

# Builds every unit test program (ctest label "unit"; black-box ones carry
# "blackbox").
add_custom_target(unit_tests)

function(box_add_test name)
  cmake_parse_arguments(T "BLACKBOX" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(T_BLACKBOX)
    target_link_libraries(${name} PRIVATE testkit_main)
    set(label blackbox)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    set(label unit)
    add_dependencies(unit_tests ${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # Cross-built tests run under qemu-user (see emulation.h).
    target_compile_definitions(${name} PRIVATE BOX_EMULATED_TARGET)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 LABELS ${label} ${T_PROPERTIES})
endfunction()
