# Page 0: the download handlers and the port component.
target_sources(ui_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Unit1_download.cpp)
target_link_libraries(ui_window PUBLIC download_port download_protocol)

if(BUILD_TESTING)
  # The page's handlers in the real window, against a pseudo-terminal.
  add_executable(download_page_test ${CMAKE_CURRENT_LIST_DIR}/download/test_download_page.cpp)
  velmora_warnings(download_page_test)
  target_link_libraries(download_page_test PRIVATE ui_window download_handheld download_testsupport Qt6::Test GTest::gtest)
  add_test(NAME download_page_test COMMAND download_page_test)
  set_tests_properties(download_page_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
