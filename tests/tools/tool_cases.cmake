# What the CMake-script tests of qor-host share (check_imports_test.cmake,
# load_failure_test.cmake): a case is one run of a program, judged by its
# exit status and by the lines its output must and must not hold. A failed
# case is reported with the whole output and counted; qor_cases_done() ends
# the script with an error when any case failed.
#
#   include(${CMAKE_CURRENT_LIST_DIR}/../tool_cases.cmake)
#   qor_run_case(<name> <expected status> COMMAND <program and arguments...>
#                [LOCALE <locale>] [WORKING_DIRECTORY <dir>] [OUTPUT <variable for stdout>]
#                [MATCH <regex>...] [NOMATCH <regex>...]     on standard output
#                [ERR_MATCH <regex>...] [ERR_NOMATCH <regex>...]  on standard error)
#   qor_cases_done()
#
# LOCALE runs the program with LC_ALL set to it: under Wine the locale
# chooses the ANSI code page (zh_CN.UTF-8: 936; C.UTF-8: 1252) and how the
# arguments' bytes become Windows text (UTF-8 only in a UTF-8 locale).

# Appends to the list named by problems_var what of the text does not
# match the regular expressions listed in must, and what matches those in
# must_not.
function(_qor_judge problems_var text must must_not what)
  set(found ${${problems_var}})
  foreach(re ${${must}})
    if(NOT text MATCHES "${re}")
      list(APPEND found "no ${what} matching: ${re}")
    endif()
  endforeach()
  foreach(re ${${must_not}})
    if(text MATCHES "${re}")
      list(APPEND found "a ${what} matching: ${re}")
    endif()
  endforeach()
  set(${problems_var} ${found} PARENT_SCOPE)
endfunction()

function(qor_run_case name expected)
  cmake_parse_arguments(ARG "" "LOCALE;WORKING_DIRECTORY;OUTPUT" "COMMAND;MATCH;NOMATCH;ERR_MATCH;ERR_NOMATCH" ${ARGN})
  set(command ${ARG_COMMAND})
  if(ARG_LOCALE)
    set(command ${CMAKE_COMMAND} -E env LC_ALL=${ARG_LOCALE} ${command})
  endif()
  set(where)
  if(ARG_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  endif()
  execute_process(COMMAND ${command} ${where} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(ARG_OUTPUT)
    set(${ARG_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
  set(problems)
  if(NOT rc STREQUAL expected)
    list(APPEND problems "exit status ${rc}, expected ${expected}")
  endif()
  _qor_judge(problems "${out}" ARG_MATCH ARG_NOMATCH "line")
  _qor_judge(problems "${err}" ARG_ERR_MATCH ARG_ERR_NOMATCH "message")
  if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(SEND_ERROR "case ${name}:\n  ${problems}\n--- stdout:\n${out}\n--- stderr:\n${err}")
    set_property(GLOBAL APPEND PROPERTY QOR_FAILED_CASES "${name}")
  else()
    message(STATUS "case ${name}: ok")
  endif()
endfunction()

function(qor_cases_done)
  get_property(failed GLOBAL PROPERTY QOR_FAILED_CASES)
  if(failed)
    list(LENGTH failed n)
    message(FATAL_ERROR "${n} case(s) failed: ${failed}")
  endif()
endfunction()
