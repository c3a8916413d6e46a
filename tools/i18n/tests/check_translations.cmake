# Every text the programs translate stands in the .ts with a finished
# translation, and the .ts holds no text the programs no longer use: lupdate
# reads the sources into a copy of the .ts, which must then hold no
# unfinished, vanished or empty translation.
#
#   cmake -DLUPDATE=... -DPROJECT=<lupdate project .cmake> -DTS=<.ts> -DWORK=<folder>
#         -DGENERATE=<GenerateLUpdateProject.cmake> -P check_translations.cmake
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
file(COPY_FILE "${TS}" "${copy}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DIN_FILE=${PROJECT} -DOUT_FILE=${WORK}/project.json -P "${GENERATE}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot make the lupdate project from ${PROJECT}")
endif()
execute_process(COMMAND "${LUPDATE}" -project "${WORK}/project.json" -locations none -silent -ts "${copy}"
                RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "lupdate failed: ${errors}")
endif()

file(READ "${copy}" ts)
# CMake lists split at ";" and keep "[...]" whole: mask them.
string(REPLACE ";" "%semicolon%" ts "${ts}")
string(REPLACE "[" "%open%" ts "${ts}")
string(REPLACE "]" "%close%" ts "${ts}")
# One message at a time: <message> ... </message>.
string(REGEX MATCHALL "<message[^>]*>.*</message>" all "${ts}")
string(REPLACE "</message>" "</message>;" messages "${all}")
set(problems "")
foreach(message IN LISTS messages)
  string(REGEX MATCH "<source>([^<]*)</source>" source "${message}")
  string(REPLACE "%semicolon%" ";" source "${CMAKE_MATCH_1}")
  if(message MATCHES "type=\"unfinished\"")
    string(APPEND problems "  not translated: ${source}\n")
  elseif(message MATCHES "type=\"(vanished|obsolete)\"")
    string(APPEND problems "  no longer in the sources (run the target update_translations): ${source}\n")
  elseif(message MATCHES "<translation></translation>|<translation/>")
    string(APPEND problems "  empty translation: ${source}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${name} is not complete:\n${problems}")
endif()
message(STATUS "${name}: every text translated")
