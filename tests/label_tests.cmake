# Blob labelling, union-find, area filter, largest blob and label masking,
# with a differential test against a plain reference labeller.
add_executable(label_tests
  ${CMAKE_CURRENT_LIST_DIR}/label_test_union_find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/label_test_cvlabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/label_test_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/label_test_differential.cpp
  ${CMAKE_CURRENT_LIST_DIR}/label_reference.cpp)
target_include_directories(label_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(label_tests PRIVATE huepilot_blob opencv_core GTest::gtest_main)
gtest_discover_tests(label_tests)
