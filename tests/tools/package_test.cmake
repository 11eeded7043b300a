# Runs what an integrator gets, away from the build tree:
#   MODE=install  `cmake --install` into a fresh prefix, then the installed
#                 qor-host's demo (it must find the plug-in in ../lib).
#   MODE=zip      the win32 zip made by CPack, unpacked (under a folder named
#                 in Chinese, with a copy in a Latin-1 one): plugin/ holds the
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

# The demo ended with status 0 and a summary in which every step behaved as specified.
function(check_demo what rc out err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the demo of ${what} ended with ${rc}:\n${out}\n${err}")
  endif()
  if(NOT out MATCHES "\nsummary: ([0-9]+) of ([0-9]+) steps behaved as specified" OR
     NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "no summary with every step as specified (${what}):\n${out}")
  endif()
  message(STATUS "demo of ${what}: ${CMAKE_MATCH_1} of ${CMAKE_MATCH_2} steps as specified")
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
  # Every path README.txt names is in the zip (..\tools\ of "cd plugin"
  # included).
  file(READ "${root}/README.txt" readme)
  # (A path ends before a closing backslash, which would escape the list's
  # separator.)
  string(REGEX MATCHALL "(\\.\\.\\\\)?(plugin|tools|include|lib|share)(\\\\[-A-Za-z0-9_.]+)*" named "${readme}")
  list(LENGTH named n_named)
  if(n_named LESS 10)
    message(FATAL_ERROR "README.txt names only ${n_named} paths of the zip: ${named}")
  endif()
  foreach(path ${named})
    string(REGEX REPLACE "^\\.\\.\\\\" "" path "${path}")
    string(REGEX REPLACE "\\.$" "" path "${path}")
    string(REPLACE "\\" "/" path "${path}")
    if(NOT EXISTS "${root}/${path}")
      message(FATAL_ERROR "README.txt names ${path}, which the zip does not hold")
    endif()
  endforeach()
  message(STATUS "README.txt: the ${n_named} paths it names are in the zip")

  # An integrator's folders are not ASCII: the kit moved under a Chinese
  # one, its plug-in and libraries copied into a Latin-1 one. Each code
  # page a site may have (1252 from a Latin locale, 936 from a Chinese one,
  # as Wine takes them) runs check-imports on both and the demo from the
  # kit, which finds its plug-in in ..\plugin. Whether Wine really ran in
  # that code page shows in the demo's answer to an --out folder with a
  # Chinese name: 1252 cannot write it in 8 bits and refuses it before the
  # first step, 936 takes it.
  set(kit "${WORK_DIR}/用户/视频/kit")
  file(MAKE_DIRECTORY "${WORK_DIR}/用户/视频")
  file(RENAME "${root}" "${kit}")
  set(latin "${WORK_DIR}/Caméra")
  set(t "${kit}/tools")
  file(COPY "${kit}/plugin/QOR_RIVurAzivuz.dll" "${t}/${HOST_LIB}" "${t}/QOR_DevConfig.dll" "${t}/netsdk.dll"
            "${t}/playsdk.dll" DESTINATION "${latin}")
  foreach(page 1252 936)
    if(page STREQUAL "936")
      set(locale zh_CN.UTF-8)
    else()
      set(locale C.UTF-8)
    endif()
    set(run "${CMAKE_COMMAND}" -E env LC_ALL=${locale} ${EMULATOR})
    foreach(dir "${kit}/plugin;${t}" "${latin};${latin}")
      list(GET dir 0 plugin_dir)
      list(GET dir 1 lib_dir)
      execute_process(COMMAND ${run} "${t}/qor-host.exe" check-imports "${plugin_dir}/QOR_RIVurAzivuz.dll"
                              "${lib_dir}/${HOST_LIB}" "${lib_dir}/QOR_DevConfig.dll" "${lib_dir}/netsdk.dll"
                              "${lib_dir}/playsdk.dll"
                      WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                      TIMEOUT 60)
      if(NOT rc EQUAL 0 OR NOT out MATCHES "^QOR_RIVurAzivuz.dll \\(32-bit, file version ${VERSION}\\.0\\)")
        message(FATAL_ERROR "check-imports in ${plugin_dir}, code page ${page} (status ${rc}, version ${VERSION} "
                            "expected):\n${out}\n${err}")
      endif()
    endforeach()
    set(out_dir "${WORK_DIR}/报告-${page}")
    execute_process(COMMAND ${run} "${t}/qor-host.exe" demo --out "${out_dir}" WORKING_DIRECTORY "${WORK_DIR}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
    if(page STREQUAL "1252")
      if(NOT rc EQUAL 2 OR NOT err MATCHES "cannot carry")
        message(FATAL_ERROR "code page 1252 took the Chinese --out folder (status ${rc}): is Wine in 1252?\n${out}\n${err}")
      endif()
      execute_process(COMMAND ${run} "${t}/qor-host.exe" demo WORKING_DIRECTORY "${WORK_DIR}"
                      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
    endif()
    check_demo("code page ${page}" "${rc}" "${out}" "${err}")
  endforeach()
  file(REMOVE_RECURSE "${WORK_DIR}")
  return()
else()
  message(FATAL_ERROR "MODE must be install or zip")
endif()

execute_process(COMMAND ${demo} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 120)
check_demo("the ${MODE}" "${rc}" "${out}" "${err}")
file(REMOVE_RECURSE "${WORK_DIR}")
