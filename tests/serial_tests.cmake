# Serial line on pseudo-terminals. The wrapped calls let the tests count the
# transfer loops' attempts and sleeps.
add_executable(test_serial ${CMAKE_CURRENT_LIST_DIR}/test_serial.cpp)
target_link_libraries(test_serial PRIVATE huepilot_serial GTest::gtest_main util)
target_link_options(test_serial PRIVATE -Wl,--wrap=write,--wrap=read,--wrap=usleep)
gtest_discover_tests(test_serial)

# The motor-controller simulator, driven through SerialComm.
if(TARGET motor-sim)
  add_executable(test_motor_sim ${CMAKE_CURRENT_LIST_DIR}/test_motor_sim.cpp)
  target_link_libraries(test_motor_sim PRIVATE huepilot_serial GTest::gtest_main)
  target_compile_definitions(test_motor_sim PRIVATE MOTOR_SIM_PATH="$<TARGET_FILE:motor-sim>")
  add_dependencies(test_motor_sim motor-sim)
  gtest_discover_tests(test_motor_sim)
endif()
