# The tracking program. Its steering law, snapshot writer and option parsing
# live in a library of their own so that the tests can link them.
add_library(huepilot_app STATIC steering.cpp snapshot.cpp options.cpp)
target_include_directories(huepilot_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(huepilot_app PUBLIC opencv_core JPEG::JPEG)

add_executable(huepilot main.cpp)
target_compile_definitions(huepilot PRIVATE HUEPILOT_VERSION="${PROJECT_VERSION}")
target_link_libraries(huepilot PRIVATE huepilot_app huepilot_blob huepilot_serial
  opencv_core opencv_imgproc opencv_videoio opencv_imgcodecs JPEG::JPEG)
