# The download exchange on the largest frame that fits one chunk.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/bench_download.cpp)
velmora_warnings(bench_download)
target_link_libraries(bench_download PRIVATE download_protocol benchmark::benchmark benchmark::benchmark_main)

# A flood of garbage on the download port, into the real window off screen.
add_executable(bench_download_flood ${CMAKE_CURRENT_LIST_DIR}/bench_download_flood.cpp)
velmora_warnings(bench_download_flood)
target_link_libraries(bench_download_flood PRIVATE ui_window Qt6::Test util benchmark::benchmark)
