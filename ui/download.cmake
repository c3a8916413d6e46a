# Page 0: the download handlers and the port component.
target_sources(ui_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Unit1_download.cpp)
