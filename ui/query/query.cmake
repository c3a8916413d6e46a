# Page 2: record query and export.
target_sources(ui_window PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Unit1_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QueryWidgets.cpp ${CMAKE_CURRENT_LIST_DIR}/QueryWidgets.h)
target_include_directories(ui_window PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ui_window PUBLIC records)

if(BUILD_TESTING)
  velmora_gtest(query_page_test OFFSCREEN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/QueryPageTest.cpp
    LIBS ui_window storage_testsupport Qt6::Test)
  target_include_directories(query_page_test PRIVATE ${PROJECT_SOURCE_DIR}/records/tests)
endif()
