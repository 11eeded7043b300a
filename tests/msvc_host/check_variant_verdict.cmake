# What `qor-host check-imports` says of a stand-in host library's C-runtime
# set-up: a static debug runtime (/MTd), whose heap cannot take the plug-in's
# objects, is named with what to do and exit status 1; every other set-up
# passes (status 0), a static one with the word that it is no debug build as
# far as the file tells.
#
#   cmake "-DQOR_HOST=<emulator;qor-host.exe>" -DBIN_DIR=<bin> -DLIB=<variant DLL>
#         -DKIND=runtime|ordinal|static|static-debug -P check_variant_verdict.cmake

execute_process(COMMAND ${QOR_HOST} check-imports --allow-unchecked ${BIN_DIR}/QOR_RIVurAzivuz.dll ${LIB}
                        ${BIN_DIR}/QOR_DevConfig.dll
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(KIND STREQUAL "static-debug")
  if(NOT rc EQUAL 1 OR NOT text MATCHES "\n  runtime: static debug C runtime \\(/MTd: the file holds its debug heap's check _CrtIsValidHeapPointer\\)"
     OR NOT text MATCHES "Build the host library with /MT, /MD or /MDd"
     OR NOT text MATCHES "\nresult: [^\n]*has a static debug C runtime \\(/MTd\\)")
    message(FATAL_ERROR "the static debug runtime was not told (status ${rc}):\n${text}")
  endif()
else()
  if(NOT rc EQUAL 0 OR text MATCHES "/MTd:")
    message(FATAL_ERROR "a ${KIND} set-up did not pass (status ${rc}):\n${text}")
  endif()
  if(KIND STREQUAL "static" AND NOT text MATCHES "no debug build as far as the file tells")
    message(FATAL_ERROR "a static set-up's report says nothing of a debug build:\n${text}")
  endif()
endif()
message(STATUS "${LIB}: ${KIND} set-up told as such")
