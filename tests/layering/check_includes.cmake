# Checks that every include under src/ and sim/ runs down the floors:
#   plugin -> device / records / relay -> xml / base / sdk -> platform
# - nothing below the roof includes src/plugin/;
# - a subsystem reaches another only through that one's public header;
# - xml/ includes nothing of the plug-in, base/ nothing above it, sdk/ only
#   itself and the host contract, platform/ only itself;
# - the simulated SDKs and windows include only the SDK folder of src/
#   (besides include/qor/ and their own folders); the server simulators,
#   which are network programs, also the platform layer for their sockets
#   and the host side's platform layer (host/host_platform/);
# - nothing in src/ includes the host side's platform layer, which the
#   plug-in does not link, and nothing in sim/ includes the tool's headers
#   (tools/): the simulators sit beneath the tool.
#
#   cmake -DROOT=<tree> -P check_includes.cmake
#       fails listing every include that crosses a line.
#   cmake -DROOT=<tree> -DEXPECT=<file>:<include>;... -P check_includes.cmake
#       passes only when exactly these crossings are found (checks the check).
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT not given")
endif()

set(subsystems device records relay)
set(public_headers device/device.h records/records.h relay/relay.h xml/xml_document.h)

# Folders of src/ that the file in `floor` may include, besides public headers
# of subsystems (allowed to device/, records/, relay/ only) and its own folder.
set(allowed_plugin   plugin device records relay xml base sdk platform)
set(allowed_device   base sdk platform)
set(allowed_records  base sdk platform)
set(allowed_relay    base sdk platform)
set(allowed_xml      platform)
set(allowed_base     platform)
set(allowed_sdk      "")
set(allowed_platform "")
set(allowed_sim      sdk)
set(allowed_simserver sdk platform)
set(src_folders plugin device records relay xml base sdk platform)

# The tool's own headers, by file name: a simulator that includes one (its
# build gives it the tool's folders) reaches up into tools/.
file(GLOB_RECURSE tool_headers RELATIVE ${ROOT}/tools ${ROOT}/tools/*.h)
set(tool_header_names "")
foreach(h IN LISTS tool_headers)
  get_filename_component(n ${h} NAME)
  list(APPEND tool_header_names ${n})
endforeach()

set(violations "")
set(checked 0)

function(check_file file floor)
  file(RELATIVE_PATH rel ${ROOT} ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" inc "${line}")
    string(FIND "${inc}" "/" slash)
    if(slash LESS 0)
      # A file of the including folder or a system header; for a simulator,
      # one of the tool's headers is a crossing unless its own folder has
      # a file of that name.
      if(floor MATCHES "^sim")
        get_filename_component(dir ${file} DIRECTORY)
        list(FIND tool_header_names ${inc} is_tool)
        if(is_tool GREATER_EQUAL 0 AND NOT EXISTS ${dir}/${inc})
          list(APPEND violations "${rel}:${inc}")
        endif()
      endif()
      continue()
    endif()
    string(SUBSTRING "${inc}" 0 ${slash} top)
    if(top STREQUAL "host_platform")
      # The host side's platform layer: for the server simulators only.
      if(NOT floor STREQUAL "simserver")
        list(APPEND violations "${rel}:${inc}")
      endif()
      continue()
    endif()
    if(top STREQUAL "qor")
      # The host contract: for every floor but xml/ and platform/.
      if(floor STREQUAL "xml" OR floor STREQUAL "platform")
        list(APPEND violations "${rel}:${inc}")
      endif()
      continue()
    endif()
    list(FIND src_folders ${top} is_src)
    if(is_src LESS 0)
      continue()  # a simulator's own folder, a system header with a path
    endif()
    if(top STREQUAL floor)
      continue()
    endif()
    list(FIND allowed_${floor} ${top} ok)
    if(ok GREATER_EQUAL 0)
      continue()
    endif()
    list(FIND subsystems ${floor} from_subsystem)
    list(FIND public_headers ${inc} is_public)
    if(from_subsystem GREATER_EQUAL 0 AND is_public GREATER_EQUAL 0)
      continue()
    endif()
    list(APPEND violations "${rel}:${inc}")
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

foreach(floor IN LISTS src_folders)
  file(GLOB_RECURSE files ${ROOT}/src/${floor}/*.h ${ROOT}/src/${floor}/*.cpp)
  foreach(f IN LISTS files)
    check_file(${f} ${floor})
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
file(GLOB_RECURSE files ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp)
foreach(f IN LISTS files)
  if(f MATCHES "^${ROOT}/sim/servers/")
    check_file(${f} simserver)
  else()
    check_file(${f} sim)
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()

if(DEFINED EXPECT)
  list(SORT violations)
  set(expected ${EXPECT})
  list(SORT expected)
  if(NOT violations STREQUAL expected)
    message(FATAL_ERROR "expected crossings: ${expected}\nfound: ${violations}")
  endif()
  message(STATUS "the check finds exactly the ${checked} fixture files' crossings")
  return()
endif()

if(checked EQUAL 0)
  message(FATAL_ERROR "no files found under ${ROOT}/src and ${ROOT}/sim")
endif()
if(violations)
  foreach(v IN LISTS violations)
    string(REPLACE ":" " includes " v "${v}")
    message("include crosses a floor: ${v}")
  endforeach()
  message(FATAL_ERROR "includes cross the floors (see above)")
endif()
message(STATUS "include directions: ${checked} files keep to their floors")
