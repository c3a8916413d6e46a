# Page 1: information entry.
target_sources(ui_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Unit1_info.cpp)
