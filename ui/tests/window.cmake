# Tests of the window frame: entry, layout, navigation, pictures.
velmora_gtest(window_jpeg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_test.cpp
              LIBS ui_window OFFSCREEN)
# The frame: layout, start-up order, navigation, focus, exit, About, the
# default error report. Has its own main (the program's application object).
add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
velmora_warnings(window_test)
target_link_libraries(window_test PRIVATE ui_window Qt6::Test GTest::gtest)
target_compile_definitions(window_test PRIVATE VELMORA_DBTOOL="$<TARGET_FILE:dbtool>")
add_dependencies(window_test dbtool)
add_test(NAME window_test COMMAND window_test)
set_tests_properties(window_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The real program under Xvfb: its place on screens of several sizes and its exit.
# The Xvfb tests hold the lock "xvfb": two `xvfb-run -a` starting at once can
# pick the same display number.
add_test(NAME window_xvfb_test
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/xvfb_window_test.sh $<TARGET_FILE:Project1>)
set_tests_properties(window_xvfb_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK xvfb)

# Start-up with a missing, an empty and a good sys.txt (a demo database from dbtool).
add_executable(window_startup_test ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp)
velmora_warnings(window_startup_test)
target_link_libraries(window_startup_test PRIVATE ui_window storage Qt6::Test GTest::gtest)
target_compile_definitions(window_startup_test PRIVATE VELMORA_DBTOOL="$<TARGET_FILE:dbtool>")
add_dependencies(window_startup_test dbtool)
add_test(NAME window_startup_test COMMAND window_startup_test)
set_tests_properties(window_startup_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The real program under Xvfb with the handheld simulator on a pseudo-terminal:
# one exchange, the log read back out of the window.
add_test(NAME window_xvfb_download_test
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/xvfb_download_test.sh $<TARGET_FILE:Project1>
                 $<TARGET_FILE:simulator> $<TARGET_FILE:dbtool>)
set_tests_properties(window_xvfb_download_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK xvfb)

# The real message boxes on screen: plain text, and the plain message dialog's
# place and width.
add_executable(dialogs_test ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp)
velmora_warnings(dialogs_test)
target_link_libraries(dialogs_test PRIVATE ui_common Qt6::Test GTest::gtest)
add_test(NAME dialogs_test COMMAND dialogs_test)
set_tests_properties(dialogs_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# Qt's translations: the save dialog in the desktop's language, the fixed
# English texts kept.
velmora_gtest(window_translation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/translation_test.cpp
              LIBS ui_window OFFSCREEN)
