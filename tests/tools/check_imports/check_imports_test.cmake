# `qor-host check-imports` against the fixtures of this folder (and, in the
# win32 build, the real plug-in against the stand-ins and the fixtures):
# one row per set-up an integrator meets, each with its exit status and the
# lines the report must (and must not) hold.
#
#   cmake "-DQOR_HOST=<emulator;qor-host>" -DFIXTURES=<dir> -DVERSION=<project version> [-DBIN_DIR=<win32 bin> [-DHOST_LIB=<host library's file name>]]
#         -P check_imports_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../tool_cases.cmake)
set(F ${FIXTURES})

set(sdks ${F}/sdk/QOR_DevConfig.dll ${F}/sdk/netsdk.dll ${F}/sdk/playsdk.dll)
set(plugin ${F}/plugin/QOR_RIVurAzivuz.dll)

qor_run_case(contract 0 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/contract/QOR_NetClient.dll ${sdks}
  MATCH "\n  ok +\\?\\?0CQorString@@QAE@ABV0@@Z\n +public: __thiscall CQorString::CQorString\\(class CQorString const &\\)\n"
        "\n  ok +\\?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIVCQorString@@@Z\n +public: int __thiscall CQOR_INetClient::QOR_WriteLogInfo\\(unsigned int, class CQorString\\)\n"
        "\n  20 of 20 imports present\n"
        "runtime: msvcrt.dll \\(free, malloc\\): C runtime DLL, release imported by name: the plug-in allocates with that runtime\n"
        "\n  ok +QOR_SetDevConfig\n"
        "\n  ok +ordinal 90 +NETSDK_GetLastError \\(last error\\)\n"
        "\n  29 of 29 ordinals present\n"
        "\nresult: every import from the given libraries is there\n"
  NOMATCH "missing")

qor_run_case(renamed-classes 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/renamed/QOR_NetClient.dll
  MATCH "\n  missing +\\?GetLength@CQorString@@QBEHXZ\n +public: int __thiscall CQorString::GetLength\\(void\\) const\n"
        "class CQorString is missing, but QOR_NetClient.dll exports its 12 members under the class CHostText\n"
        "class CQOR_INetClient is missing, but QOR_NetClient.dll exports its 8 members under the class CHostClient\n"
        "setting QOR_HOST_STRING_CLASS=CHostText \\(cmake -DQOR_HOST_STRING_CLASS=CHostText\\)"
        "setting QOR_HOST_CLIENT_CLASS=CHostClient \\(cmake -DQOR_HOST_CLIENT_CLASS=CHostClient\\)"
  NOMATCH "missing even under")

qor_run_case(namespaced-classes 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/namespaced/QOR_NetClient.dll
  MATCH "under the class hostns::CHostText\n" "QOR_HOST_STRING_CLASS=hostns::CHostText"
        "QOR_HOST_CLIENT_CLASS=hostns::CHostClient"
  NOMATCH "missing even under")

qor_run_case(missing-plain-name 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/missing-name/QOR_DevConfig.dll
  MATCH "\nQOR_DevConfig.dll  \\([^\n]*\\)\n  missing +QOR_SetDevConfig\n  0 of 1 imports present\n"
        "\nresult: 1 missing")

qor_run_case(missing-ordinal 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/missing-ordinal/netsdk.dll
  MATCH "\n  missing +ordinal 90 +NETSDK_GetLastError \\(last error\\)\n" "\n  28 of 29 ordinals present\n"
        "\nresult: 1 missing"
  NOMATCH "missing +ordinal [0-8]")

# The C-runtime set-ups, in the words of the plug-in's heap finder.
set(static_words "runtime: static C runtime: the plug-in allocates on the heap that holds the host library's texts")
qor_run_case(private-heap 0 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/private-heap/QOR_NetClient.dll
  MATCH "${static_words}[^\n]*; this one is on a heap of its own \\(it imports HeapCreate"
        "\n  20 of 20 imports present\n")

qor_run_case(process-heap 0 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/process-heap/QOR_NetClient.dll
  MATCH "${static_words}[^\n]*; this one is on the process heap \\(it imports GetProcessHeap")

qor_run_case(runtime-by-ordinal 0 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/ordinal-crt/QOR_NetClient.dll
  MATCH "runtime: msvcr90.dll \\(ordinal 14, ordinal 15\\): C runtime DLL, release imported by ordinal: the plug-in allocates with that runtime")

qor_run_case(other-library-name 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/other-name/HostNet.dll
  MATCH "setting QOR_HOST_LIBRARY=HostNet.dll" "\n  20 of 20 imports present\n")

qor_run_case(unrelated-library 0 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/sdk/playsdk.dll ${F}/lib/../sdk/netsdk.dll
  MATCH "not checked \\(not given\\): QOR_NetClient.dll, QOR_DevConfig.dll\n")

qor_run_case(too-few-arguments 2 COMMAND ${QOR_HOST} check-imports ${plugin} ERR_MATCH "needs the plug-in and at least one library")
qor_run_case(not-a-module 2 COMMAND ${QOR_HOST} check-imports ${F}/def/netsdk.def ${F}/sdk/netsdk.dll ERR_MATCH "not a Windows module")
# The system's reason, not a guess ("cannot open X: Path not found" under
# Wine, "...: No such file or directory" on Linux).
qor_run_case(no-such-file 2 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/nothing/netsdk.dll
  ERR_MATCH "cannot open [^\n]*nothing/netsdk.dll: [A-Z][a-z]")
qor_run_case(a-folder 2 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/sdk
  ERR_MATCH "cannot (open|read) [^\n]*sdk: [A-Z][a-z]")
qor_run_case(help 0 COMMAND ${QOR_HOST} check-imports --help MATCH "^usage: qor-host check-imports PLUGIN LIBRARY\\.\\.\\." "exit status: 0")

if(BIN_DIR)
  # The real plug-in: against the stand-ins it is built with, and against
  # host libraries of other shapes.
  # The stand-in host library under the build's file name for it.
  if(NOT HOST_LIB)
    set(HOST_LIB QOR_NetClient.dll)
  endif()
  set(real ${BIN_DIR}/QOR_RIVurAzivuz.dll)
  qor_run_case(real-plugin 0 COMMAND ${QOR_HOST} check-imports ${real} ${BIN_DIR}/${HOST_LIB} ${BIN_DIR}/QOR_DevConfig.dll
                                 ${BIN_DIR}/netsdk.dll ${BIN_DIR}/playsdk.dll
    MATCH "\n  20 of 20 imports present\n" "\n  29 of 29 ordinals present\n"
          "^QOR_RIVurAzivuz.dll \\(32-bit, file version ${VERSION}\\.0\\)"
    NOMATCH "missing")
  qor_run_case(real-plugin-renamed 1 COMMAND ${QOR_HOST} check-imports ${real} ${F}/renamed/QOR_NetClient.dll
    MATCH "QOR_HOST_STRING_CLASS=CHostText" "QOR_HOST_CLIENT_CLASS=CHostClient" NOMATCH "missing even under")
  if(HOST_LIB STREQUAL "QOR_NetClient.dll")
    qor_run_case(real-plugin-private-heap 0 COMMAND ${QOR_HOST} check-imports ${real} ${F}/private-heap/QOR_NetClient.dll
      MATCH "${static_words}[^\n]*; this one is on a heap of its own")
  endif()
endif()

qor_cases_done()
