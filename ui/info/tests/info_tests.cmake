# Page 1 over a fixture database (SQLite; PostgreSQL when VELMORA_TEST_PG_URI
# is set). Has its own main: the program's application object.
add_executable(info_page_test ${CMAKE_CURRENT_LIST_DIR}/info_page_test.cpp)
velmora_warnings(info_page_test)
target_include_directories(info_page_test PRIVATE ${PROJECT_SOURCE_DIR}/ui/dbctrls/tests)
target_link_libraries(info_page_test PRIVATE ui_window storage_testsupport Qt6::Test GTest::gtest)
add_test(NAME info_page_test COMMAND info_page_test)
set_tests_properties(info_page_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
