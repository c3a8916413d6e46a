# Page 0: the download handlers and the port component.
target_sources(ui_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Unit1_download.cpp)
target_link_libraries(ui_window PUBLIC download_port download_protocol)
