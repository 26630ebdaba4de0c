# Central moments, orientation and blob rendering.
foreach(_name test_moments test_render)
  add_executable(${_name} ${CMAKE_CURRENT_LIST_DIR}/${_name}.cpp)
  target_link_libraries(${_name} PRIVATE huepilot_blob GTest::gtest_main)
  gtest_discover_tests(${_name})
endforeach()
