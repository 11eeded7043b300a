# The integrator's import check, run on the built binaries:
#  - every name the plug-in imports from QOR_NetClient.dll is a Microsoft
#    decorated name (none of GNU's "_Z" names) and is exported by the
#    MSVC-ABI host library; QOR_DevConfig.dll's one name likewise;
#  - a host library without those names is reported, name by name;
#  - the name table regenerated without renames is the table itself, and
#    with a class renamed that the host library does not have, it fails.
#
#   cmake -DSCRIPT=<check-host-imports.sh> -DBIN_DIR=<bin> -DDEF=<QOR_NetClient.def>
#         -DOBJDUMP=<objdump> -DWORK_DIR=<scratch> [-DHOST_LIB=<host library file>]
#         [-DCONTRACT_NAMES=OFF] -P check_host_imports.cmake
# A build with other host names (CONTRACT_NAMES OFF) skips the rewrite checks,
# which rename the contract's classes.

set(ENV{OBJDUMP} ${OBJDUMP})
if(NOT HOST_LIB)
  set(HOST_LIB QOR_NetClient.dll)
endif()
if(NOT DEFINED CONTRACT_NAMES)
  set(CONTRACT_NAMES ON)
endif()
string(REPLACE "." "\\." host_lib_pattern "${HOST_LIB}")
function(run_check out_rc out_text)
  execute_process(COMMAND bash ${SCRIPT} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}${err}" PARENT_SCOPE)
endfunction()

run_check(rc text ${BIN_DIR}/QOR_RIVurAzivuz.dll ${BIN_DIR}/${HOST_LIB} ${BIN_DIR}/QOR_DevConfig.dll)
if(NOT rc EQUAL 0 OR text MATCHES "missing:")
  message(FATAL_ERROR "the plug-in imports names the MSVC-ABI host libraries do not export:\n${text}")
endif()
if(NOT text MATCHES "${host_lib_pattern}: ([0-9]+) names" OR CMAKE_MATCH_1 LESS 20)
  message(FATAL_ERROR "unexpected import count from ${HOST_LIB}:\n${text}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${BIN_DIR}/QOR_RIVurAzivuz.dll OUTPUT_VARIABLE table)
string(REGEX MATCH "DLL Name: ${host_lib_pattern}[^\n]*\n[^\n]*\n(\t[0-9a-f]+\t[^\n]*\n)+" host_imports "${table}")
string(REGEX MATCHALL "\t[0-9a-f]+\t +[0-9]+ +([^\n]+)" lines "${host_imports}")
list(LENGTH lines nImports)
if(nImports LESS 20)
  message(FATAL_ERROR "the plug-in's import table from ${HOST_LIB} was not read (${nImports} lines)")
endif()
foreach(line ${lines})
  string(REGEX REPLACE ".* " "" name "${line}")
  if(NOT name MATCHES "^\\?")
    message(FATAL_ERROR "${HOST_LIB} import not in Microsoft's decoration: ${name}")
  endif()
endforeach()

# A library of that name that exports none of them.
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY_FILE ${BIN_DIR}/QOR_DevConfig.dll ${WORK_DIR}/${HOST_LIB})
run_check(rc text ${BIN_DIR}/QOR_RIVurAzivuz.dll ${WORK_DIR}/${HOST_LIB})
string(REGEX MATCHALL "missing: ${host_lib_pattern} [^\n]+" missing "${text}")
list(LENGTH missing nMissing)
if(rc EQUAL 0 OR nMissing LESS 20 OR NOT text MATCHES "missing: ${host_lib_pattern} \\?QOR_WriteLogInfo@")
  message(FATAL_ERROR "a host library without the names was not reported (rc ${rc}):\n${text}")
endif()

if(NOT CONTRACT_NAMES)
  message(STATUS "host imports checked: ${nImports} names from ${HOST_LIB}")
  return()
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
