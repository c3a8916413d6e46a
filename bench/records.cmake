# Record query, page and export benchmarks on a generated demo database.
add_executable(bench_records_query records/bench_records_query.cpp records/DemoDatabase.h)
velmora_warnings(bench_records_query)
target_link_libraries(bench_records_query PRIVATE ui_window benchmark::benchmark)

add_executable(bench_records_export records/bench_records_export.cpp records/DemoDatabase.h)
velmora_warnings(bench_records_export)
target_link_libraries(bench_records_export PRIVATE records benchmark::benchmark)
target_compile_definitions(bench_records_export PRIVATE
  VELMORA_BENCH_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/records")

# Page 2 on one million readings of the program's own schema: first rows,
# memory at the end of the grid, another program's write wait.
add_executable(bench_records_page records/bench_records_page.cpp records/DemoDatabase.h)
velmora_warnings(bench_records_page)
target_link_libraries(bench_records_page PRIVATE ui_window benchmark::benchmark)
