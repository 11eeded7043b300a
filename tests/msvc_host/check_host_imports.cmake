# The integrator's import check, run on the built binaries:
#  - every name the plug-in imports from QOR_NetClient.dll is a Microsoft
#    decorated name (none of GNU's "_Z" names) and is exported by the
#    MSVC-ABI host library; QOR_DevConfig.dll's one name likewise;
#  - a host library without those names is reported, name by name;
#  - the name table regenerated without renames is the table itself, and
#    with a class renamed that the host library does not have, it fails.
#
#   cmake -DSCRIPT=<check-host-imports.sh> -DBIN_DIR=<bin> -DDEF=<QOR_NetClient.def>
#         -DOBJDUMP=<objdump> -DWORK_DIR=<scratch> -P check_host_imports.cmake

set(ENV{OBJDUMP} ${OBJDUMP})
function(run_check out_rc out_text)
  execute_process(COMMAND bash ${SCRIPT} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}${err}" PARENT_SCOPE)
endfunction()

run_check(rc text ${BIN_DIR}/QOR_RIVurAzivuz.dll ${BIN_DIR}/QOR_NetClient.dll ${BIN_DIR}/QOR_DevConfig.dll)
if(NOT rc EQUAL 0 OR text MATCHES "missing:")
  message(FATAL_ERROR "the plug-in imports names the MSVC-ABI host libraries do not export:\n${text}")
endif()
if(NOT text MATCHES "QOR_NetClient.dll: ([0-9]+) names" OR CMAKE_MATCH_1 LESS 20)
  message(FATAL_ERROR "unexpected import count from QOR_NetClient.dll:\n${text}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${BIN_DIR}/QOR_RIVurAzivuz.dll OUTPUT_VARIABLE table)
string(REGEX MATCH "DLL Name: QOR_NetClient.dll[^\n]*\n[^\n]*\n(\t[0-9a-f]+\t[^\n]*\n)+" host_imports "${table}")
string(REGEX MATCHALL "\t[0-9a-f]+\t +[0-9]+ +([^\n]+)" lines "${host_imports}")
list(LENGTH lines nImports)
if(nImports LESS 20)
  message(FATAL_ERROR "the plug-in's import table from QOR_NetClient.dll was not read (${nImports} lines)")
endif()
foreach(line ${lines})
  string(REGEX REPLACE ".* " "" name "${line}")
  if(NOT name MATCHES "^\\?")
    message(FATAL_ERROR "QOR_NetClient.dll import not in Microsoft's decoration: ${name}")
  endif()
endforeach()

# A library of that name that exports none of them.
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY_FILE ${BIN_DIR}/QOR_DevConfig.dll ${WORK_DIR}/QOR_NetClient.dll)
run_check(rc text ${BIN_DIR}/QOR_RIVurAzivuz.dll ${WORK_DIR}/QOR_NetClient.dll)
string(REGEX MATCHALL "missing: QOR_NetClient.dll [^\n]+" missing "${text}")
list(LENGTH missing nMissing)
if(rc EQUAL 0 OR nMissing LESS 20 OR NOT text MATCHES "missing: QOR_NetClient.dll \\?QOR_WriteLogInfo@CQOR_INetClient@@")
  message(FATAL_ERROR "a host library without the names was not reported (rc ${rc}):\n${text}")
endif()

run_check(rc text --def ${DEF} --rename CQorString=CQorString ${BIN_DIR}/QOR_NetClient.dll)
file(READ ${DEF} def_text)
if(NOT rc EQUAL 0 OR NOT text STREQUAL def_text)
  message(FATAL_ERROR "regenerating the name table for the same host library changed it (rc ${rc}):\n${text}")
endif()
run_check(rc text --def ${DEF} --rename CQorString=CHostText ${BIN_DIR}/QOR_NetClient.dll)
if(rc EQUAL 0 OR NOT text MATCHES "missing: QOR_NetClient.dll \\?\\?0CHostText@@QAE@XZ"
   OR NOT text MATCHES "QorHost_CQorString_Construct == \\?\\?0CHostText@@QAE@XZ")
  message(FATAL_ERROR "a renamed class was not rewritten and reported (rc ${rc}):\n${text}")
endif()
message(STATUS "host imports checked: ${nImports} names from QOR_NetClient.dll")
