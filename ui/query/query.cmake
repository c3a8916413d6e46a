# Page 2: record query and export.
target_sources(ui_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Unit1_query.cpp)
