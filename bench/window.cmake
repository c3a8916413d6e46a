# Start-up of the program: process start to window shown on the demo database.
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
velmora_warnings(bench_window)
target_link_libraries(bench_window PRIVATE ui_window Qt6::Test benchmark::benchmark)
if(TARGET dbtool)
  target_compile_definitions(bench_window PRIVATE VELMORA_DBTOOL="$<TARGET_FILE:dbtool>")
  add_dependencies(bench_window dbtool)
endif()
