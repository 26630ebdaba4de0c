# The tracking program: steering law, snapshot writer, option parsing, and
# the built program run end to end on generated clips over a pseudo-terminal.
if(TARGET huepilot_app)
  foreach(_name test_steering test_snapshot test_app_options)
    add_executable(${_name} ${CMAKE_CURRENT_LIST_DIR}/${_name}.cpp)
    target_link_libraries(${_name} PRIVATE huepilot_app opencv_core opencv_imgcodecs JPEG::JPEG GTest::gtest_main)
    gtest_discover_tests(${_name})
  endforeach()
endif()

if(TARGET huepilot)
  add_executable(test_e2e ${CMAKE_CURRENT_LIST_DIR}/test_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/test_app_support.cpp)
  target_compile_definitions(test_e2e PRIVATE HUEPILOT_BINARY="$<TARGET_FILE:huepilot>")
  target_link_libraries(test_e2e PRIVATE huepilot_app opencv_core opencv_imgproc opencv_videoio opencv_imgcodecs
    util GTest::gtest_main)
  add_dependencies(test_e2e huepilot)
  gtest_discover_tests(test_e2e)
endif()
