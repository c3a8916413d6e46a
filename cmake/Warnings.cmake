# Warnings for our own code only; Qt's and the libraries' headers come in as
# system headers. With VELMORA_WERROR (scripts/test.sh) they are errors.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELMORA_WERROR)
    set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
  endif()
endfunction()

# A GoogleTest executable registered with CTest. Tests that need the screen
# pass OFFSCREEN; widget tests pass WIDGETS, which also gives them the window's
# test support and its bootstrap (the program's application object) for main.
function(velmora_gtest name)
  cmake_parse_arguments(T "OFFSCREEN;WIDGETS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  velmora_warnings(${name})
  if(T_WIDGETS)
    target_link_libraries(${name} PRIVATE ${T_LIBS} ui_testsupport GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(env "")
  if(T_OFFSCREEN OR T_WIDGETS)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
  # The language the test expects: English, whatever the machine's locale
  # (tools speak Chinese under zh_CN); a test that wants another sets it
  # for itself or for the programs it starts.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
               "LANG=set:C.UTF-8" "LC_ALL=set:C.UTF-8" "LC_MESSAGES=unset:" "LANGUAGE=unset:")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
