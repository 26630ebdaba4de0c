# Sample clips for the demo.
add_executable(make-clip ${CMAKE_CURRENT_LIST_DIR}/make-clip.cpp)
target_link_libraries(make-clip PRIVATE opencv_core opencv_imgproc opencv_videoio opencv_imgcodecs)
set_target_properties(make-clip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
