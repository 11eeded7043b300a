# Checks the interface's slot table as an MSVC-built host lays it out,
# without MSVC: clang in MSVC mode dumps the table (-fdump-vtable-layouts)
# while compiling a unit that includes the contract header, and every index
# is compared with the contract's. MSVC gathers adjacent overloads of one
# name and lays them out in reverse order of declaration, which is what the
# contract header's compiler conditional has to undo for slots 18 and 19.
# The same compile runs the record offset checks for a 32-bit MSVC host.
#
#   cmake -DCLANGXX=<clang++> -DINCLUDE_DIR=<include> -DLAYOUT_DIR=<this dir> -P check_msvc_layout.cmake

if(NOT CLANGXX OR NOT EXISTS "${CLANGXX}")
  message("SKIPPED: clang++ not found, the MSVC table layout was not checked")
  return()
endif()

execute_process(
  COMMAND "${CLANGXX}" --target=i686-pc-windows-msvc -ffreestanding -nostdinc++
          -isystem "${SHIM_DIR}" -I "${INCLUDE_DIR}" -std=c++${CXX_STANDARD}
          -c -o /dev/null -Xclang -fdump-vtable-layouts "${LAYOUT_DIR}/layout_tu.cpp"
  RESULT_VARIABLE rc OUTPUT_VARIABLE dump ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang could not compile the contract header for an MSVC target:\n${errors}")
endif()

# The contract: slot index, operation, and for the two overloads the type
# of the first parameter.
set(expected
  0:QOR_Release 1:QOR_GetClassID 2:QOR_CreateInstance 3:QOR_GetPluginInfo 4:QOR_GetSDKVersion
  5:QOR_GetLastError 6:QOR_Startup 7:QOR_Cleanup 8:QOR_ParseMessageWParam 9:QOR_ParseMessageLParam
  10:QOR_RealPlayLogin 11:QOR_RealPlayLogout 12:QOR_RealPlayStart 13:QOR_RealPlayStop
  14:QOR_SetServerConfig 15:QOR_GetState 16:QOR_StartCapture 17:QOR_StopCapture
  "18:QOR_StartCaptureFile(QOR_FILEPLAY *" "19:QOR_StartCaptureFile(QOR_REALPLAY *"
  20:QOR_GetServerChannelNumber 21:QOR_SetRealPlayAudioVolume 22:QOR_RealPlayAudioStart
  23:QOR_RealPlayAudioStop 24:QOR_SetFilePlayAudioVolume 25:QOR_FilePlayAudioStart
  26:QOR_FilePlayAudioStop 27:QOR_SetRealPlayVoiceComVolume 28:QOR_RealPlayVoiceComStart
  29:QOR_RealPlayVoiceComStop 30:QOR_SetQuality 31:QOR_GetSupportInfo 32:QOR_ReadLastMessage
  33:QOR_SetThrowBFrame 34:QOR_SetVideoPara 35:QOR_GetVideoPara 36:QOR_SetCaptureImageCallBack
  37:QOR_PTZControl 38:QOR_GetFileList 39:QOR_FilePlayStart 40:QOR_FilePlayStop
  41:QOR_FilePlayPause 42:QOR_FilePlayPlayTotalTime 43:QOR_FilePlayPlayCurTime
  44:QOR_FilePlayGetCurPos 45:QOR_FilePlaySetCurPos 46:QOR_FilePlayGetRate 47:QOR_FilePlaySetRate
  48:QOR_FilePlayDownLoadStart 49:QOR_FilePlayDownLoadStop 50:QOR_FilePlayDownLoadPos)

string(FIND "${dump}" "VFTable indices for 'CQOR_INetClient' (51 entries)." at)
if(at EQUAL -1)
  message(FATAL_ERROR "the MSVC layout of CQOR_INetClient does not have 51 slots:\n${dump}")
endif()
string(SUBSTRING "${dump}" ${at} -1 section)
string(FIND "${section}" "\n\n" section_end)
if(NOT section_end EQUAL -1)
  string(SUBSTRING "${section}" 0 ${section_end} section)
endif()

# "  18 | int CQOR_INetClient::QOR_StartCaptureFile(QOR_FILEPLAY *, const char *) [pure]"
string(REGEX MATCHALL " *[0-9]+ \\| [^\n]*" rows "${section}")
set(found 0)
foreach(row IN LISTS rows)
  if(row MATCHES "^ *([0-9]+) \\| .*CQOR_INetClient::([A-Za-z_0-9]+)\\(([^,)]*)")
    set(slot_${CMAKE_MATCH_1}_name "${CMAKE_MATCH_2}")
    set(slot_${CMAKE_MATCH_1}_first "${CMAKE_MATCH_3}")
    set(slot_${CMAKE_MATCH_1}_row "${row}")
    math(EXPR found "${found} + 1")
  endif()
endforeach()

set(failures "")
foreach(entry IN LISTS expected)
  string(REGEX MATCH "^([0-9]+):([A-Za-z_0-9]+)(\\((.*))?$" _ "${entry}")
  set(index "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(first "${CMAKE_MATCH_4}")
  if(NOT DEFINED slot_${index}_name)
    string(APPEND failures "  slot ${index}: missing, expected ${name}\n")
  elseif(NOT slot_${index}_name STREQUAL name)
    string(APPEND failures "  slot ${index}: expected ${name}, MSVC layout has: ${slot_${index}_row}\n")
  elseif(first AND NOT slot_${index}_first STREQUAL first)
    string(APPEND failures "  slot ${index}: expected ${name}(${first}, ...), MSVC layout has: ${slot_${index}_row}\n")
  endif()
endforeach()

if(NOT found EQUAL 51)
  string(APPEND failures "  ${found} slots read from the dump, expected 51\n")
endif()
if(failures)
  message(FATAL_ERROR "MSVC table layout differs from the contract:\n${failures}")
endif()
message("MSVC layout of CQOR_INetClient: all 51 slots at their contract index")
