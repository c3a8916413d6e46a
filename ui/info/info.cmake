# Page 1: information entry.
target_sources(ui_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Unit1_info.cpp)
target_link_libraries(ui_window PUBLIC dbctrls)

if(BUILD_TESTING)
  include(${CMAKE_CURRENT_LIST_DIR}/tests/info_tests.cmake)
endif()
