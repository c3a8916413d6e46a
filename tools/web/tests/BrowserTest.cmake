# The web view in a real browser (browser_test.py, run by Debian's python3):
# chromium headless through selenium and chromedriver, against the real
# velmora-web on 127.0.0.1 over a demo database. The screenshots it saves
# for the user guide are left in <build>/tools/web/browser-shots. Skipped
# (77) when chromium, chromedriver or selenium is missing, except under CI.
# Included from tools/web/tests/CMakeLists.txt.
if(TARGET velmora-web AND TARGET velmora-dbtool)
  add_test(NAME web_browser_test
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/browser_test.py
                   --bin ${CMAKE_BINARY_DIR} --shots ${CMAKE_BINARY_DIR}/tools/web/browser-shots)
  set_tests_properties(web_browser_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 RESOURCE_LOCK browser)
endif()
