# `qor-host check-imports` against the fixtures of this folder (and, in the
# win32 build, the real plug-in against the stand-ins and the fixtures):
# one row per set-up an integrator meets, each with its exit status and the
# lines the report must (and must not) hold.
#
#   cmake "-DQOR_HOST=<emulator;qor-host>" -DFIXTURES=<dir> -DVERSION=<project version> [-DBIN_DIR=<win32 bin> [-DHOST_LIB=<host library's file name>]]
#         -P check_imports_test.cmake

set(F ${FIXTURES})
set(failures 0)
# run_case(<name> <expected status> ARGS <args...> [MATCH <regex>...] [NOMATCH <regex>...] [STDERR <regex>])
function(run_case name expected)
  cmake_parse_arguments(ARG "" "STDERR" "ARGS;MATCH;NOMATCH" ${ARGN})
  execute_process(COMMAND ${QOR_HOST} ${ARG_ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(problems)
  if(NOT rc STREQUAL expected)
    list(APPEND problems "exit status ${rc}, expected ${expected}")
  endif()
  foreach(re ${ARG_MATCH})
    if(NOT out MATCHES "${re}")
      list(APPEND problems "no line matching: ${re}")
    endif()
  endforeach()
  foreach(re ${ARG_NOMATCH})
    if(out MATCHES "${re}")
      list(APPEND problems "a line matching: ${re}")
    endif()
  endforeach()
  if(ARG_STDERR AND NOT err MATCHES "${ARG_STDERR}")
    list(APPEND problems "standard error does not match: ${ARG_STDERR}")
  endif()
  if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(SEND_ERROR "case ${name}:\n  ${problems}\n--- stdout:\n${out}\n--- stderr:\n${err}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  else()
    message(STATUS "case ${name}: ok")
  endif()
endfunction()

set(sdks ${F}/sdk/QOR_DevConfig.dll ${F}/sdk/netsdk.dll ${F}/sdk/playsdk.dll)
set(plugin ${F}/plugin/QOR_RIVurAzivuz.dll)

run_case(contract 0 ARGS check-imports ${plugin} ${F}/contract/QOR_NetClient.dll ${sdks}
  MATCH "\n  ok +\\?\\?0CQorString@@QAE@ABV0@@Z\n +public: __thiscall CQorString::CQorString\\(class CQorString const &\\)\n"
        "\n  ok +\\?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIVCQorString@@@Z\n +public: int __thiscall CQOR_INetClient::QOR_WriteLogInfo\\(unsigned int, class CQorString\\)\n"
        "\n  20 of 20 imports present\n"
        "runtime: msvcrt.dll \\(free, malloc\\): C runtime DLL, release imported by name: the plug-in allocates with that runtime\n"
        "\n  ok +QOR_SetDevConfig\n"
        "\n  ok +ordinal 90 +NETSDK_GetLastError \\(last error\\)\n"
        "\n  29 of 29 ordinals present\n"
        "\nresult: every import from the given libraries is there\n"
  NOMATCH "missing")

run_case(renamed-classes 1 ARGS check-imports ${plugin} ${F}/renamed/QOR_NetClient.dll
  MATCH "\n  missing +\\?GetLength@CQorString@@QBEHXZ\n +public: int __thiscall CQorString::GetLength\\(void\\) const\n"
        "class CQorString is missing, but QOR_NetClient.dll exports its 12 members under the class CHostText\n"
        "class CQOR_INetClient is missing, but QOR_NetClient.dll exports its 8 members under the class CHostClient\n"
        "setting QOR_HOST_STRING_CLASS=CHostText \\(cmake -DQOR_HOST_STRING_CLASS=CHostText\\)"
        "setting QOR_HOST_CLIENT_CLASS=CHostClient \\(cmake -DQOR_HOST_CLIENT_CLASS=CHostClient\\)"
  NOMATCH "missing even under")

run_case(namespaced-classes 1 ARGS check-imports ${plugin} ${F}/namespaced/QOR_NetClient.dll
  MATCH "under the class hostns::CHostText\n" "QOR_HOST_STRING_CLASS=hostns::CHostText"
        "QOR_HOST_CLIENT_CLASS=hostns::CHostClient"
  NOMATCH "missing even under")

run_case(missing-plain-name 1 ARGS check-imports ${plugin} ${F}/missing-name/QOR_DevConfig.dll
  MATCH "\nQOR_DevConfig.dll  \\([^\n]*\\)\n  missing +QOR_SetDevConfig\n  0 of 1 imports present\n"
        "\nresult: 1 missing")

run_case(missing-ordinal 1 ARGS check-imports ${plugin} ${F}/missing-ordinal/netsdk.dll
  MATCH "\n  missing +ordinal 90 +NETSDK_GetLastError \\(last error\\)\n" "\n  28 of 29 ordinals present\n"
        "\nresult: 1 missing"
  NOMATCH "missing +ordinal [0-8]")

# The C-runtime set-ups, in the words of the plug-in's heap finder.
set(static_words "runtime: static C runtime: the plug-in allocates on the heap that holds the host library's texts")
run_case(private-heap 0 ARGS check-imports ${plugin} ${F}/private-heap/QOR_NetClient.dll
  MATCH "${static_words}[^\n]*; this one is on a heap of its own \\(it imports HeapCreate"
        "\n  20 of 20 imports present\n")

run_case(process-heap 0 ARGS check-imports ${plugin} ${F}/process-heap/QOR_NetClient.dll
  MATCH "${static_words}[^\n]*; this one is on the process heap \\(it imports GetProcessHeap")

run_case(runtime-by-ordinal 0 ARGS check-imports ${plugin} ${F}/ordinal-crt/QOR_NetClient.dll
  MATCH "runtime: msvcr90.dll \\(ordinal 14, ordinal 15\\): C runtime DLL, release imported by ordinal: the plug-in allocates with that runtime")

run_case(other-library-name 1 ARGS check-imports ${plugin} ${F}/other-name/HostNet.dll
  MATCH "setting QOR_HOST_LIBRARY=HostNet.dll" "\n  20 of 20 imports present\n")

run_case(unrelated-library 0 ARGS check-imports ${plugin} ${F}/sdk/playsdk.dll ${F}/lib/../sdk/netsdk.dll
  MATCH "not checked \\(not given\\): QOR_NetClient.dll, QOR_DevConfig.dll\n")

run_case(too-few-arguments 2 ARGS check-imports ${plugin} STDERR "needs the plug-in and at least one library")
run_case(not-a-module 2 ARGS check-imports ${F}/def/netsdk.def ${F}/sdk/netsdk.dll STDERR "not a Windows module")
run_case(no-such-file 2 ARGS check-imports ${plugin} ${F}/nothing/netsdk.dll STDERR "cannot open")
run_case(help 0 ARGS check-imports --help MATCH "^usage: qor-host check-imports PLUGIN LIBRARY\\.\\.\\." "exit status: 0")

if(BIN_DIR)
  # The real plug-in: against the stand-ins it is built with, and against
  # host libraries of other shapes.
  # The stand-in host library under the build's file name for it.
  if(NOT HOST_LIB)
    set(HOST_LIB QOR_NetClient.dll)
  endif()
  set(real ${BIN_DIR}/QOR_RIVurAzivuz.dll)
  run_case(real-plugin 0 ARGS check-imports ${real} ${BIN_DIR}/${HOST_LIB} ${BIN_DIR}/QOR_DevConfig.dll
                                 ${BIN_DIR}/netsdk.dll ${BIN_DIR}/playsdk.dll
    MATCH "\n  20 of 20 imports present\n" "\n  29 of 29 ordinals present\n"
          "^QOR_RIVurAzivuz.dll \\(32-bit, file version ${VERSION}\\.0\\)"
    NOMATCH "missing")
  run_case(real-plugin-renamed 1 ARGS check-imports ${real} ${F}/renamed/QOR_NetClient.dll
    MATCH "QOR_HOST_STRING_CLASS=CHostText" "QOR_HOST_CLIENT_CLASS=CHostClient" NOMATCH "missing even under")
  if(HOST_LIB STREQUAL "QOR_NetClient.dll")
    run_case(real-plugin-private-heap 0 ARGS check-imports ${real} ${F}/private-heap/QOR_NetClient.dll
      MATCH "${static_words}[^\n]*; this one is on a heap of its own")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
