# Stand-in for the vehicle's motor controller on a pseudo-terminal.
add_executable(motor-sim ${CMAKE_CURRENT_LIST_DIR}/motor-sim.cpp)
target_link_libraries(motor-sim PRIVATE util)
set_target_properties(motor-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
