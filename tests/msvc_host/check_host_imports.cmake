# The integrator's import check (`qor-host check-imports`), run on the built
# binaries:
#  - every name the plug-in imports from the host library is a Microsoft
#    decorated name (none of GNU's "_Z" names) and is exported by the
#    MSVC-ABI host library; QOR_DevConfig.dll's one name likewise; the
#    stand-in's C-runtime set-up is reported;
#  - a host library without those names is reported, name by name, each with
#    its readable form.
#
#   cmake "-DQOR_HOST=<emulator;qor-host.exe>" -DBIN_DIR=<bin> -DWORK_DIR=<scratch>
#         [-DHOST_LIB=<host library file>] -P check_host_imports.cmake

if(NOT HOST_LIB)
  set(HOST_LIB QOR_NetClient.dll)
endif()
string(REPLACE "." "\\." host_lib_pattern "${HOST_LIB}")
function(run_check out_rc out_text)
  execute_process(COMMAND ${QOR_HOST} check-imports ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text
                  ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}${err}" PARENT_SCOPE)
endfunction()

# The host side only: the SDKs are not this check's business.
run_check(rc text --allow-unchecked ${BIN_DIR}/QOR_RIVurAzivuz.dll ${BIN_DIR}/${HOST_LIB} ${BIN_DIR}/QOR_DevConfig.dll)
if(NOT rc EQUAL 0 OR text MATCHES "\n  missing ")
  message(FATAL_ERROR "the plug-in imports names the MSVC-ABI host libraries do not export:\n${text}")
endif()
# The host library's part of the report, up to the blank line after it.
string(FIND "${text}" "\n${HOST_LIB}  (" at)
if(at LESS 0)
  message(FATAL_ERROR "no part for ${HOST_LIB} in the report:\n${text}")
endif()
string(SUBSTRING "${text}" ${at} -1 host_part)
string(FIND "${host_part}" "\n\n" end)
string(SUBSTRING "${host_part}" 0 ${end} host_part)
if(NOT host_part MATCHES "\n  ([0-9]+) of ([0-9]+) imports present\n" OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2
   OR CMAKE_MATCH_1 LESS 20)
  message(FATAL_ERROR "unexpected import count from ${HOST_LIB}:\n${text}")
endif()
set(nImports ${CMAKE_MATCH_1})
string(REGEX MATCHALL "\n  ok +[^\n]+" names "${host_part}")
list(LENGTH names nNames)
if(NOT nNames EQUAL nImports)
  message(FATAL_ERROR "${nNames} ok lines for ${nImports} imports from ${HOST_LIB}:\n${host_part}")
endif()
foreach(line ${names})
  string(REGEX REPLACE "\n  ok +" "" name "${line}")
  if(NOT name MATCHES "^\\?")
    message(FATAL_ERROR "${HOST_LIB} import not in Microsoft's decoration: ${name}")
  endif()
endforeach()
if(NOT text MATCHES "\n  ok +QOR_SetDevConfig\n" OR NOT text MATCHES "\n  runtime: msvcrt\\.dll")
  message(FATAL_ERROR "QOR_DevConfig.dll's name or the host library's runtime not reported:\n${text}")
endif()

# A library of that name that exports none of them.
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY_FILE ${BIN_DIR}/QOR_DevConfig.dll ${WORK_DIR}/${HOST_LIB})
run_check(rc text ${BIN_DIR}/QOR_RIVurAzivuz.dll ${WORK_DIR}/${HOST_LIB})
string(REGEX MATCHALL "\n  missing +\\?[^\n]+\n +[a-z]+: [^\n]+" missing "${text}")
list(LENGTH missing nMissing)
if(NOT rc EQUAL 1 OR NOT nMissing EQUAL nImports OR NOT text MATCHES "\n  missing +\\?QOR_WriteLogInfo@[^\n]+\n +public: int __thiscall [^\n]*::QOR_WriteLogInfo\\(unsigned int, class [^\n]+\\)\n")
  message(FATAL_ERROR "a host library without the names was not reported (rc ${rc}, ${nMissing} of ${nImports}):\n${text}")
endif()
message(STATUS "host imports checked: ${nImports} names from ${HOST_LIB}")
