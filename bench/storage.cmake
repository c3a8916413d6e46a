# Storage benchmarks: the demo database, opening the tables at start-up, and
# the record queries on one million readings.
add_library(bench_storage_support STATIC ${CMAKE_CURRENT_LIST_DIR}/storage/BenchSupport.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/storage/BenchSupport.h)
velmora_warnings(bench_storage_support)
target_include_directories(bench_storage_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/storage)
target_link_libraries(bench_storage_support PUBLIC storage benchmark::benchmark)

foreach(b demo startup queries)
  add_executable(bench_storage_${b} ${CMAKE_CURRENT_LIST_DIR}/storage/bench_${b}.cpp)
  velmora_warnings(bench_storage_${b})
  target_link_libraries(bench_storage_${b} PRIVATE bench_storage_support)
endforeach()
