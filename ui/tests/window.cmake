# Tests of the window frame: entry, layout, navigation, pictures.
velmora_gtest(window_jpeg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_test.cpp
              LIBS ui_window OFFSCREEN)
# The frame: layout, start-up order, navigation, focus, exit, About, the
# default error report. Has its own main (the program's application object).
add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
velmora_warnings(window_test)
target_link_libraries(window_test PRIVATE ui_window Qt6::Test GTest::gtest)
add_test(NAME window_test COMMAND window_test)
set_tests_properties(window_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The real program under Xvfb: its place on screens of several sizes and its exit.
add_test(NAME window_xvfb_test
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/xvfb_window_test.sh $<TARGET_FILE:Project1>)
set_tests_properties(window_xvfb_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
