# The layer check over small trees of its own: an upward include is refused with the file and the
# include named, a downward one and a test's upward one pass, and a pending entry whose include
# is gone is refused.
#
#   cmake -DWORK=<scratch folder> -P layer_check_test.cmake
cmake_minimum_required(VERSION 3.25)

set(check ${CMAKE_CURRENT_LIST_DIR}/../check_layers.cmake)

# Writes a tree with a two-layer table (lower, higher) and the given files ("path|include" each).
function(make_tree root pending)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/layers.cmake
       "set(QV_LAYERS \"lower|userservices/lower|\" \"higher|userservices/higher|lower\")\n"
       "set(QV_LAYER_HEADERS \"\")\n"
       "set(QV_LAYER_PENDING ${pending})\n")
  foreach(entry IN LISTS ARGN)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 path)
    list(GET fields 1 included)
    file(APPEND ${root}/${path} "#include \"${included}\"\n")
  endforeach()
endfunction()

function(run_check root out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DLAYERS=${root}/layers.cmake -P ${check}
                  RESULT_VARIABLE result ERROR_VARIABLE text OUTPUT_QUIET)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

# Downward includes, a test's upward include and a system header pass.
make_tree(${WORK}/clean "\"\""
  "userservices/higher/h.cpp|userservices/lower/l.h"
  "userservices/lower/l.h|userservices/lower/other.h"
  "userservices/lower/tests/l_test.cpp|userservices/higher/h.h"
  "userservices/lower/l.cpp|gtest/gtest.h")
run_check(${WORK}/clean result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a clean tree was refused:\n${text}")
endif()

# A lower layer including a higher one is refused, and the message names both.
make_tree(${WORK}/upward "\"\""
  "userservices/higher/h.h|userservices/lower/l.h"
  "userservices/lower/l.cpp|userservices/higher/h.h")
run_check(${WORK}/upward result text)
if(result EQUAL 0)
  message(FATAL_ERROR "an upward include passed the check")
endif()
if(NOT text MATCHES "userservices/lower/l.cpp: lower may not include userservices/higher/h.h")
  message(FATAL_ERROR "the refusal does not name the file and the include:\n${text}")
endif()

# A pending entry excuses its include, and one whose include is gone is refused.
make_tree(${WORK}/pending "\"userservices/lower/l.cpp|userservices/higher/h.h\""
  "userservices/lower/l.cpp|userservices/higher/h.h")
run_check(${WORK}/pending result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a pending include was refused:\n${text}")
endif()
make_tree(${WORK}/stale "\"userservices/lower/l.cpp|userservices/higher/h.h\""
  "userservices/lower/l.cpp|userservices/lower/other.h")
run_check(${WORK}/stale result text)
if(result EQUAL 0 OR NOT text MATCHES "pending include no longer found")
  message(FATAL_ERROR "a stale pending entry was not refused:\n${text}")
endif()
