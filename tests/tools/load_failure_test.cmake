# qor-host names the cause when the plug-in cannot be loaded: each library
# that cannot be found (also one that a library of the plug-in needs), and
# each name or ordinal missing from a library that was found, instead of the
# loader's one line. Each case lays out a kit of its own (a tools folder with
# qor-host and the libraries, the plug-in in a folder of its own, as the
# win32 zip has them) with one library missing or replaced, and runs the
# demo, which must end with status 3 and the cause.
#
#   cmake -DBIN_DIR=<bin> -DWORK_DIR=<scratch> -DEXT=<.dll|.so> [-DFIXTURES=<pe fixtures>]
#         [-DHOST_LIB=<the host library's file name, win32>]
#         "-DEMULATOR=<wine or empty>" -P load_failure_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/tool_cases.cmake)
function(run_case name)
  cmake_parse_arguments(ARG "" "PLUGIN" "REMOVE;REPLACE;MATCH;NOMATCH" ${ARGN})
  if(NOT ARG_PLUGIN)
    set(ARG_PLUGIN QOR_RIVurAzivuz${EXT})
  endif()
  set(kit ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${kit})
  file(MAKE_DIRECTORY ${kit}/tools ${kit}/plugin)
  if(EXT STREQUAL ".dll")
    if(NOT HOST_LIB)
      set(HOST_LIB QOR_NetClient.dll)
    endif()
    set(tools qor-host.exe ${HOST_LIB} QOR_DevConfig.dll netsdk.dll playsdk.dll simwindow.dll)
    set(plugin_dir ${kit}/plugin)
    set(lib_dir ${kit}/tools)
  else()
    # On Linux the plug-in finds its libraries through its RUNPATH ($ORIGIN).
    set(tools qor-host QOR_NetClient.so QOR_DevConfig.so netsdk.so playsdk.so simwindow.so)
    set(plugin_dir ${kit}/plugin)
    set(lib_dir ${kit}/plugin)
  endif()
  foreach(f ${tools})
    if(NOT f IN_LIST ARG_REMOVE)
      set(to ${lib_dir})
      if(f MATCHES "^qor-host")
        set(to ${kit}/tools)
      endif()
      file(COPY ${BIN_DIR}/${f} DESTINATION ${to})
    endif()
  endforeach()
  # qor-host itself needs the host library beside it.
  if(NOT EXT STREQUAL ".dll")
    file(COPY ${BIN_DIR}/QOR_NetClient.so DESTINATION ${kit}/tools)
  endif()
  while(ARG_REPLACE)
    list(POP_FRONT ARG_REPLACE from to)
    file(COPY_FILE ${from} ${lib_dir}/${to})
  endwhile()
  file(COPY ${BIN_DIR}/QOR_RIVurAzivuz${EXT} DESTINATION ${plugin_dir})
  qor_run_case(${name} 3 COMMAND ${EMULATOR} ${kit}/tools/qor-host${CMAKE_EXECUTABLE_SUFFIX_HOST} demo
                           --plugin ${plugin_dir}/${ARG_PLUGIN}
               LOCALE C.UTF-8 WORKING_DIRECTORY ${kit} ERR_MATCH ${ARG_MATCH} ERR_NOMATCH ${ARG_NOMATCH})
endfunction()

if(EXT STREQUAL ".dll")
  set(CMAKE_EXECUTABLE_SUFFIX_HOST .exe)
  run_case(no-config-library REMOVE QOR_DevConfig.dll
    MATCH "error 126; QOR_DevConfig.dll cannot be found\n" NOMATCH "netsdk|playsdk")
  # The kit in a folder named in Chinese: the plug-in is there (no "there is
  # no file"), and the cause is still named.
  run_case(用户-视频-no-config-library REMOVE QOR_DevConfig.dll
    MATCH "error 126; QOR_DevConfig.dll cannot be found\n" NOMATCH "there is no file")
  run_case(no-library-of-a-library REMOVE simwindow.dll
    MATCH "error 126; simwindow.dll cannot be found \\(needed by netsdk.dll\\)\n" NOMATCH "QOR_DevConfig")
  # Wine loads these (Windows refuses them with 127): qor-host finds the gap itself.
  run_case(missing-plain-name REPLACE ${FIXTURES}/missing-name/QOR_DevConfig.dll QOR_DevConfig.dll
    MATCH "QOR_DevConfig.dll \\([^)]*QOR_DevConfig.dll\\) does not export QOR_SetDevConfig[ ;]" "error 127")
  run_case(missing-ordinal REPLACE ${FIXTURES}/missing-ordinal/netsdk.dll netsdk.dll
    MATCH "netsdk.dll \\([^)]*netsdk.dll\\) does not export ordinal 90 \\(NETSDK_GetLastError\\)" NOMATCH "ordinal [0-8][ ,]")
else()
  set(CMAKE_EXECUTABLE_SUFFIX_HOST "")
  run_case(no-config-library REMOVE QOR_DevConfig.so
    MATCH "QOR_DevConfig.so: cannot open shared object file[^\n]*; QOR_DevConfig.so cannot be found\n"
    NOMATCH "netsdk|playsdk")
  run_case(no-libraries REMOVE QOR_DevConfig.so netsdk.so
    MATCH "; QOR_DevConfig.so cannot be found; netsdk.so cannot be found\n")
  # A Windows module here: that is the cause; of its libraries only those a
  # Windows machine would lack are named, never Windows's own.
  if(FIXTURES)
    qor_run_case(windows-module 3 COMMAND ${BIN_DIR}/qor-host --version --plugin ${FIXTURES}/private-heap/QOR_NetClient.dll
      ERR_MATCH "it is a 32-bit Windows module, which this system cannot load \\(run qor-host.exe on Windows"
      ERR_NOMATCH "cannot be found")
    qor_run_case(windows-module-without-its-libraries 3
      COMMAND ${BIN_DIR}/qor-host --version --plugin ${FIXTURES}/plugin/QOR_RIVurAzivuz.dll
      ERR_MATCH "; QOR_NetClient.dll cannot be found either \\(not beside the plug-in" "; netsdk.dll cannot be found either")
  endif()
endif()
run_case(no-plugin-file PLUGIN nothing${EXT} MATCH "there is no file [^\n]*nothing${EXT}\n")
qor_cases_done()
file(REMOVE_RECURSE ${WORK_DIR})
