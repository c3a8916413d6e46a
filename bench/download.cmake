# The download exchange on the largest frame that fits one chunk.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/bench_download.cpp)
velmora_warnings(bench_download)
target_link_libraries(bench_download PRIVATE download_protocol benchmark::benchmark benchmark::benchmark_main)
