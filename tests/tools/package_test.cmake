# Runs what an integrator gets, away from the build tree:
#   MODE=install  `cmake --install` into a fresh prefix, then the installed
#                 qor-host's demo (it must find the plug-in in ../lib).
#   MODE=zip      the win32 zip made by CPack, unpacked: plugin/ holds the
#                 plug-in alone, tools/ everything that runs; then, as its
#                 README.txt tells an integrator, tools\qor-host.exe
#                 check-imports on the kit's own libraries (which must also
#                 read the project's version from the plug-in's version
#                 resource) and tools\qor-host.exe demo, under the emulator.
# Either way the headers and libraries must be there and the demo must end
# with status 0 and a summary in which every step behaved as specified.
# Arguments: MODE, BUILD_DIR, WORK_DIR, CPACK, VERSION, EMULATOR and HOST_LIB (the host
# library's file name) (zip only).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(check_files root)
  foreach(f ${ARGN})
    if(NOT EXISTS "${root}/${f}")
      message(FATAL_ERROR "missing ${f} under ${root}")
    endif()
  endforeach()
endfunction()

set(headers include/qor/QOR_NetClient.h include/qor/QOR_Records.h include/qor/QOR_String.h
            include/qor/QOR_Types.h include/qor/QOR_DevConfig.h)
if(MODE STREQUAL "install")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
  endif()
  set(root "${WORK_DIR}/prefix")
  check_files("${root}" ${headers} bin/qor-host lib/QOR_RIVurAzivuz.so lib/QOR_NetClient.so
              lib/QOR_DevConfig.so lib/netsdk.so lib/playsdk.so lib/simwindow.so
              share/doc/QOR_RIVurAzivuz/README.md)
  set(demo "${root}/bin/qor-host" demo)
elseif(MODE STREQUAL "zip")
  execute_process(COMMAND "${CPACK}" -G ZIP -B "${WORK_DIR}/package" --config "${BUILD_DIR}/CPackConfig.cmake"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed: ${rc}\n${out}")
  endif()
  file(GLOB zips "${WORK_DIR}/package/*.zip")
  list(LENGTH zips n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one zip, found: ${zips}")
  endif()
  file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zips}" WORKING_DIRECTORY "${WORK_DIR}/unpacked"
                  RESULT_VARIABLE rc)
  file(GLOB root LIST_DIRECTORIES true "${WORK_DIR}/unpacked/*")
  string(REGEX REPLACE "\\.[dD][lL][lL]$" ".def" host_table "${HOST_LIB}")
  check_files("${root}" ${headers} plugin/QOR_RIVurAzivuz.dll tools/qor-host.exe tools/${HOST_LIB}
              tools/QOR_DevConfig.dll tools/netsdk.dll tools/playsdk.dll tools/simwindow.dll
              tools/qor-media-server-sim.exe tools/qor-store-server-sim.exe tools/${host_table}
              README.txt CHANGELOG.md share/doc/QOR_RIVurAzivuz/README.md)
  # What goes into a host, and nothing that could overwrite a host's DLLs.
  file(GLOB plugin_files RELATIVE "${root}/plugin" "${root}/plugin/*")
  if(NOT plugin_files STREQUAL "QOR_RIVurAzivuz.dll")
    message(FATAL_ERROR "plugin/ must hold the plug-in alone, it holds: ${plugin_files}")
  endif()
  file(GLOB_RECURSE dlls RELATIVE "${root}" "${root}/*.dll")
  foreach(dll ${dlls})
    if(NOT dll MATCHES "^(plugin|tools)/")
      message(FATAL_ERROR "a DLL outside plugin/ and tools/: ${dll}")
    endif()
  endforeach()
  set(t "${root}/tools")
  execute_process(COMMAND ${EMULATOR} "${t}/qor-host.exe" check-imports "${root}/plugin/QOR_RIVurAzivuz.dll"
                          "${t}/${HOST_LIB}" "${t}/QOR_DevConfig.dll" "${t}/netsdk.dll" "${t}/playsdk.dll"
                  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "QOR_RIVurAzivuz.dll \\(32-bit, file version ${VERSION}\\.0\\)")
    message(FATAL_ERROR "check-imports of the zip's plug-in (status ${rc}, version ${VERSION} expected):\n${out}\n${err}")
  endif()
  set(demo ${EMULATOR} "${t}/qor-host.exe" demo)
else()
  message(FATAL_ERROR "MODE must be install or zip")
endif()

execute_process(COMMAND ${demo} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo of the ${MODE} ended with ${rc}:\n${out}\n${err}")
endif()
if(NOT out MATCHES "\nsummary: ([0-9]+) of ([0-9]+) steps behaved as specified" OR
   NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "no summary with every step as specified:\n${out}")
endif()
message(STATUS "demo of the ${MODE}: ${CMAKE_MATCH_1} of ${CMAKE_MATCH_2} steps as specified")
file(REMOVE_RECURSE "${WORK_DIR}")
