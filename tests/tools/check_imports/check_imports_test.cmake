# `qor-host check-imports` against the fixtures of this folder (and, in the
# win32 build, the real plug-in against the stand-ins and the fixtures):
# one row per set-up an integrator meets, each with its exit status and the
# lines the report must (and must not) hold.
#
#   cmake "-DQOR_HOST=<emulator;qor-host>" -DFIXTURES=<dir> -DVERSION=<project version> [-DBIN_DIR=<win32 bin>
#         [-DHOST_LIB=<host library's file name>] ["-DHOST_CLASSES=<text class> <client class>"]]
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
        "\nresult: every library the plug-in imports from was given, and every import is there\n"
  NOMATCH "missing" "not given")

qor_run_case(renamed-classes 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/renamed/QOR_NetClient.dll
  MATCH "\n  missing +\\?GetLength@CQorString@@QBEHXZ\n +public: int __thiscall CQorString::GetLength\\(void\\) const\n"
        "class CQorString is missing, but QOR_NetClient.dll exports its 12 members under the class CQorFixtureText\n"
        "class CQOR_INetClient is missing, but QOR_NetClient.dll exports its 8 members under the class CQorFixtureClient\n"
        "setting QOR_HOST_STRING_CLASS=CQorFixtureText \\(cmake -DQOR_HOST_STRING_CLASS=CQorFixtureText\\)"
        "setting QOR_HOST_CLIENT_CLASS=CQorFixtureClient \\(cmake -DQOR_HOST_CLIENT_CLASS=CQorFixtureClient\\)"
  NOMATCH "missing even under")

qor_run_case(namespaced-classes 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/namespaced/QOR_NetClient.dll
  MATCH "under the class qorfixturens::CQorFixtureText\n" "QOR_HOST_STRING_CLASS=qorfixturens::CQorFixtureText"
        "QOR_HOST_CLIENT_CLASS=qorfixturens::CQorFixtureClient"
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
qor_run_case(private-heap 0 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/private-heap/QOR_NetClient.dll ${sdks}
  MATCH "${static_words}[^\n]*; this one is on a heap of its own \\(it imports HeapCreate"
        "\n  20 of 20 imports present\n")

qor_run_case(process-heap 0 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/process-heap/QOR_NetClient.dll ${sdks}
  MATCH "${static_words}[^\n]*; this one is on the process heap \\(it imports GetProcessHeap")

qor_run_case(runtime-by-ordinal 0 COMMAND ${QOR_HOST} check-imports --allow-unchecked ${plugin} ${F}/ordinal-crt/QOR_NetClient.dll
  MATCH "runtime: msvcr90.dll \\(ordinal 14, ordinal 15\\): C runtime DLL, release imported by ordinal: the plug-in allocates with that runtime")

qor_run_case(other-library-name 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/other-name/HostNet.dll
  MATCH "setting QOR_HOST_LIBRARY=HostNet.dll" "\n  20 of 20 imports present\n")

# The gate: a library the plug-in imports from and that was not given
# fails the check, named, unless a partial check is asked for.
qor_run_case(not-given 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/sdk/playsdk.dll ${F}/lib/../sdk/netsdk.dll
  MATCH "\nnot given: QOR_NetClient.dll, QOR_DevConfig.dll\n"
        "\nresult: not given: QOR_NetClient.dll, QOR_DevConfig.dll: the check is not complete"
  NOMATCH "every import")
qor_run_case(allow-unchecked 0 COMMAND ${QOR_HOST} check-imports --allow-unchecked ${plugin} ${F}/sdk/playsdk.dll
                                      ${F}/sdk/netsdk.dll
  MATCH "\nnot checked, as asked \\(--allow-unchecked\\): QOR_NetClient.dll, QOR_DevConfig.dll\n"
        "\nresult: every import from the given libraries is there; not checked, as asked")
qor_run_case(sdk-not-given 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/contract/QOR_NetClient.dll
                                    ${F}/sdk/QOR_DevConfig.dll ${F}/sdk/playsdk.dll
  MATCH "\nnot given: netsdk.dll\n" "\nresult: not given: netsdk.dll")
qor_run_case(unrelated-library 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${plugin} ${F}/sdk/QOR_DevConfig.dll
  MATCH "\n[^\n]*plugin/QOR_RIVurAzivuz.dll: the plug-in imports nothing from a library of this name, nor one like it\n"
        "\nnot given: QOR_NetClient.dll, netsdk.dll, playsdk.dll\n")
# The vendor's SDK under another file name: taken for netsdk.dll by what it
# exports, checked, and named as what Windows would not find.
qor_run_case(sdk-under-other-name 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/contract/QOR_NetClient.dll
                                           ${F}/sdk/QOR_DevConfig.dll ${F}/sdk/playsdk.dll ${F}/renamed-sdk/NetSDK_v2.dll
  MATCH "\nnetsdk.dll  \\([^\n]*NetSDK_v2.dll, given for netsdk.dll\\)\n"
        "\n  NetSDK_v2.dll is netsdk.dll under another name: it exports 29 of the 29 ordinals the plug-in imports from netsdk.dll, 29 of them by ordinal only"
        "\n  put it beside the host as netsdk.dll\n" "\n  29 of 29 ordinals present\n"
        "\nresult: 1 missing: Windows would refuse"
  NOMATCH "not given")
# A host library whose members have the contract's names but other
# signatures: each missing name with the export that nearly matches it and
# what differs.
qor_run_case(other-signatures 1 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/other-signatures/QOR_NetClient.dll ${sdks}
  MATCH "\n  missing +\\?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIVCQorString@@@Z\n[^\n]*\n +the library exports this member with another signature:\n +\\?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIPBD@Z\n +public: int __thiscall CQOR_INetClient::QOR_WriteLogInfo\\(unsigned int, char const \\*\\)\n +differs: argument 2: char const \\* instead of class CQorString\n"
        "\n +differs: no qualifier instead of const\n"
        "\n +differs: calling convention __cdecl instead of __thiscall\n"
        "\n  17 of 20 imports present\n" "\nresult: 3 missing")
# --json: the same report as the text, read back with CMake's JSON reader
# and held against the text line by line.
set(json ${F}/check-imports-report.json)
file(REMOVE ${json})
qor_run_case(json 1 COMMAND ${QOR_HOST} check-imports --json ${json} ${plugin} ${F}/other-signatures/QOR_NetClient.dll
                           ${F}/sdk/netsdk.dll
  OUTPUT text MATCH "\nresult: 3 missing")
function(check_json)
  if(NOT EXISTS ${json})
    message(SEND_ERROR "case json: no file ${json}")
    return()
  endif()
  file(READ ${json} j)
  set(problems)
  string(JSON format GET "${j}" format)
  string(JSON status GET "${j}" exit_status)
  string(JSON result GET "${j}" result)
  string(JSON not_given GET "${j}" not_given)
  if(NOT format STREQUAL "qor-host check-imports" OR NOT status EQUAL 1)
    list(APPEND problems "format ${format}, exit status ${status}")
  endif()
  if(NOT text MATCHES "\nresult: ([^\n]*)\n" OR NOT CMAKE_MATCH_1 STREQUAL result)
    list(APPEND problems "result ${result}")
  endif()
  if(NOT not_given STREQUAL "[ \"QOR_DevConfig.dll\", \"playsdk.dll\" ]")
    list(APPEND problems "not_given ${not_given}")
  endif()
  string(JSON nLibraries LENGTH "${j}" libraries)
  set(nLines 0)
  math(EXPR last "${nLibraries} - 1")
  foreach(l RANGE ${last})
    string(JSON library GET "${j}" libraries ${l} library)
    string(JSON present GET "${j}" libraries ${l} present)
    string(JSON total GET "${j}" libraries ${l} imports_total)
    string(FIND "${text}" "\n${library}  (" at)
    string(FIND "${text}" "\n  ${present} of ${total} " at_count)
    if(at LESS 0 OR at_count LESS 0)
      list(APPEND problems "library ${library} (${present} of ${total})")
    endif()
    math(EXPR lastImport "${total} - 1")
    foreach(i RANGE ${lastImport})
      string(JSON entry GET "${j}" libraries ${l} imports ${i})
      string(JSON entry_status GET "${entry}" status)
      # Every field is there, null where it does not apply: by ordinal, no name.
      string(JSON name_type TYPE "${entry}" name)
      string(JSON ordinal_type TYPE "${entry}" ordinal)
      if(name_type STREQUAL "NULL" AND ordinal_type STREQUAL "NUMBER")
        string(JSON ordinal GET "${entry}" ordinal)
        set(name "ordinal ${ordinal}")
      elseif(name_type STREQUAL "STRING" AND ordinal_type STREQUAL "NULL")
        string(JSON name GET "${entry}" name)
      else()
        list(APPEND problems "import ${i} of ${library}: name ${name_type}, ordinal ${ordinal_type}")
        continue()
      endif()
      string(REGEX REPLACE "([][?$^.*+()|\\])" "\\\\\\1" name_re "${name}")
      if(NOT text MATCHES "\n  ${entry_status} +${name_re}[ \n]")
        list(APPEND problems "import ${entry_status} ${name}")
      endif()
      string(JSON readable_type TYPE "${entry}" readable)
      if(readable_type STREQUAL "STRING")
        string(JSON readable GET "${entry}" readable)
        string(FIND "${text}" "\n           ${readable}\n" at)
        if(at LESS 0)
          list(APPEND problems "readable ${readable}")
        endif()
      endif()
      string(JSON nOther LENGTH "${entry}" other_signatures)
      if(nOther GREATER 0)
        math(EXPR nLines "${nLines} + ${nOther}")
        string(JSON other GET "${entry}" other_signatures 0 readable)
        string(JSON difference GET "${entry}" other_signatures 0 differences 0)
        string(FIND "${text}" "\n               ${other}\n               differs: ${difference}\n" at)
        if(at LESS 0)
          list(APPEND problems "other signature ${other}: ${difference}")
        endif()
      endif()
    endforeach()
  endforeach()
  if(NOT nLines EQUAL 3)
    list(APPEND problems "${nLines} other signatures, 3 expected")
  endif()
  if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(SEND_ERROR "case json, against the text:\n  ${problems}\n--- JSON:\n${j}\n--- text:\n${text}")
    set_property(GLOBAL APPEND PROPERTY QOR_FAILED_CASES json)
  else()
    message(STATUS "case json: the same as the text")
  endif()
endfunction()
check_json()

qor_run_case(too-few-arguments 2 COMMAND ${QOR_HOST} check-imports ${plugin} ERR_MATCH "needs the plug-in and at least one library")
qor_run_case(not-a-module 2 COMMAND ${QOR_HOST} check-imports ${F}/def/netsdk.def ${F}/sdk/netsdk.dll ERR_MATCH "not a Windows module")
# The system's reason, not a guess ("cannot open X: Path not found" under
# Wine, "...: No such file or directory" on Linux).
qor_run_case(no-such-file 2 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/nothing/netsdk.dll
  ERR_MATCH "cannot open [^\n]*nothing/netsdk.dll: [A-Z][a-z]")
qor_run_case(a-folder 2 COMMAND ${QOR_HOST} check-imports ${plugin} ${F}/sdk
  ERR_MATCH "cannot (open|read) [^\n]*sdk: [A-Z][a-z]")
qor_run_case(help 0 COMMAND ${QOR_HOST} check-imports --help MATCH "^usage: qor-host check-imports \\[--allow-unchecked\\] \\[--json FILE\\][ \r\n]+PLUGIN LIBRARY\\.\\.\\." "exit status: 0")

if(BIN_DIR)
  # The real plug-in: against the stand-ins it is built with, and against
  # host libraries of other shapes.
  # The stand-in host library under the build's file name for it.
  if(NOT HOST_LIB)
    set(HOST_LIB QOR_NetClient.dll)
  endif()
  set(real ${BIN_DIR}/QOR_RIVurAzivuz.dll)
  set(real_sdks ${BIN_DIR}/QOR_DevConfig.dll ${BIN_DIR}/netsdk.dll ${BIN_DIR}/playsdk.dll)
  qor_run_case(real-plugin 0 COMMAND ${QOR_HOST} check-imports ${real} ${BIN_DIR}/${HOST_LIB} ${real_sdks}
    MATCH "\n  20 of 20 imports present\n" "\n  29 of 29 ordinals present\n"
          "^QOR_RIVurAzivuz.dll \\(32-bit, file version ${VERSION}\\.0\\)"
          "\nWindows's own, not checked: bcrypt.dll, KERNEL32.dll, msvcrt.dll, WS2_32.dll\n"
          "\nresult: every library the plug-in imports from was given, and every import is there\n"
    NOMATCH "missing" "not given")
  qor_run_case(real-plugin-renamed 1 COMMAND ${QOR_HOST} check-imports ${real} ${F}/renamed/QOR_NetClient.dll
    MATCH "QOR_HOST_STRING_CLASS=CQorFixtureText" "QOR_HOST_CLIENT_CLASS=CQorFixtureClient" NOMATCH "missing even under")
  # The fixture's classes carry the contract's names.
  if(HOST_LIB STREQUAL "QOR_NetClient.dll" AND (NOT HOST_CLASSES OR HOST_CLASSES STREQUAL "CQorString CQOR_INetClient"))
    qor_run_case(real-plugin-private-heap 0 COMMAND ${QOR_HOST} check-imports ${real} ${F}/private-heap/QOR_NetClient.dll
                                                ${real_sdks}
      MATCH "${static_words}[^\n]*; this one is on a heap of its own")
  endif()
endif()

qor_cases_done()
