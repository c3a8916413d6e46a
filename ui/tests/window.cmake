# Tests of the window frame: entry, layout, navigation, pictures.
velmora_gtest(window_jpeg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_test.cpp
              LIBS ui_window OFFSCREEN)
