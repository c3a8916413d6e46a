# Start-up: sys.txt, the connection and the tables.
target_sources(ui_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Unit1_storage.cpp)
target_link_libraries(ui_window PUBLIC storage)
