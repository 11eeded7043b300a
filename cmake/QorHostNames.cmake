# The host's own names, as build settings. A host's text class, its
# interface base class and its host library's file name may differ from the
# contract's (CQorString, CQOR_INetClient, QOR_NetClient.dll); on Windows
# they are part of every name the plug-in imports from the host library.
#
#   cmake --preset win32 -DQOR_HOST_STRING_CLASS=ns::CHostString \
#         -DQOR_HOST_CLIENT_CLASS=CHostClient -DQOR_HOST_LIBRARY=HostCore.dll
#
# They feed
#   - the name table of mingw-built modules: made at build time from the
#     tracked host/msvc/QOR_NetClient.def (which keeps the contract's names),
#     every decorated name re-decorated for the configured classes and the
#     LIBRARY line set to the configured file (QOR_HOST_NAME_TABLE);
#   - every binary built in Microsoft's ABI (the stand-in host libraries, the
#     MSVC-ABI test host): a generated header, forced into each of them,
#     renames the two classes and opens their namespaces (QOR_HOST_NAMES_HEADER);
#   - the stand-in host library's file name (QOR_HOST_LIBRARY_STEM).
# The plug-in's sources keep the contract's names throughout; only the
# boundary carries the host's.

set(QOR_HOST_STRING_CLASS "CQorString" CACHE STRING
    "The host's text class (a namespace may be given: ns::CHostString)")
set(QOR_HOST_CLIENT_CLASS "CQOR_INetClient" CACHE STRING
    "The host's interface base class (a namespace may be given)")
set(QOR_HOST_LIBRARY "QOR_NetClient.dll" CACHE STRING "The host library's file name")

foreach(setting QOR_HOST_STRING_CLASS QOR_HOST_CLIENT_CLASS)
  if(NOT ${setting} MATCHES "^([A-Za-z_][A-Za-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${setting} '${${setting}}' is not a C++ class name (optionally with namespaces)")
  endif()
endforeach()
if(NOT QOR_HOST_LIBRARY MATCHES "^[A-Za-z0-9_.-]+\\.[dD][lL][lL]$")
  message(FATAL_ERROR "QOR_HOST_LIBRARY '${QOR_HOST_LIBRARY}' is not a DLL file name (NAME.dll)")
endif()
string(REGEX REPLACE "\\.[dD][lL][lL]$" "" QOR_HOST_LIBRARY_STEM "${QOR_HOST_LIBRARY}")

# The fragments of a qualified class name in the order Microsoft's
# decoration writes them, innermost first: ns::CHostString -> CHostString;ns
function(qor_name_fragments out qualified)
  string(REPLACE "::" ";" parts "${qualified}")
  list(REVERSE parts)
  set(${out} "${parts}" PARENT_SCOPE)
endfunction()

# Re-decorates one of Microsoft's decorated member names for the configured
# class names. The decoration writes a qualified name as its fragments, each
# "name@" or, once a fragment has been written, the digit of its place in the
# name's table of fragments, and ends it with "@"; a class's name therefore
# changes the digits of everything after it as well. This walks the name
# through the shapes the name table holds: "??<code>" or "?<member>@", the
# class's qualified name, the access code, and then type codes in which "V"
# (class) and "U" (struct) bring a qualified name.
function(qor_redecorate out name)
  qor_name_fragments(string_fragments "${QOR_HOST_STRING_CLASS}")
  qor_name_fragments(client_fragments "${QOR_HOST_CLIENT_CLASS}")
  set(old_memo "")
  set(new_memo "")
  set(result "")
  string(LENGTH "${name}" n)
  set(i 0)

  # Reads a qualified name at i: its fragments into `fragments`.
  macro(read_qualified)
    set(fragments "")
    while(i LESS n)
      string(SUBSTRING "${name}" ${i} 1 c)
      if(c STREQUAL "@")
        math(EXPR i "${i} + 1")
        break()
      elseif(c MATCHES "[0-9]")
        list(GET old_memo ${c} fragment)
        list(APPEND fragments "${fragment}")
        math(EXPR i "${i} + 1")
      else()
        string(SUBSTRING "${name}" ${i} -1 rest)
        string(FIND "${rest}" "@" at)
        string(SUBSTRING "${rest}" 0 ${at} fragment)
        list(APPEND fragments "${fragment}")
        list(FIND old_memo "${fragment}" known)
        if(known EQUAL -1)
          list(APPEND old_memo "${fragment}")
        endif()
        math(EXPR i "${i} + ${at} + 1")
      endif()
    endwhile()
  endmacro()
  # Writes `fragments`, renamed if they are one of the two classes.
  macro(write_qualified)
    if(fragments STREQUAL "CQorString")
      set(fragments ${string_fragments})
    elseif(fragments STREQUAL "CQOR_INetClient")
      set(fragments ${client_fragments})
    endif()
    foreach(fragment ${fragments})
      list(FIND new_memo "${fragment}" known)
      if(known EQUAL -1)
        string(APPEND result "${fragment}@")
        list(LENGTH new_memo count)
        if(count LESS 10)
          list(APPEND new_memo "${fragment}")
        endif()
      else()
        string(APPEND result "${known}")
      endif()
    endforeach()
    string(APPEND result "@")
  endmacro()

  string(SUBSTRING "${name}" 0 2 head)
  if(head STREQUAL "??")
    string(SUBSTRING "${name}" 0 3 head)
    string(APPEND result "${head}")
    set(i 3)
  else()
    string(FIND "${name}" "@" at)
    string(SUBSTRING "${name}" 0 ${at} head)
    string(SUBSTRING "${head}" 1 -1 member)
    list(APPEND old_memo "${member}")
    list(APPEND new_memo "${member}")
    string(APPEND result "${head}@")
    math(EXPR i "${at} + 1")
  endif()
  read_qualified()
  write_qualified()
  if(i LESS n)
    string(SUBSTRING "${name}" ${i} 1 c)
    string(APPEND result "${c}")
    math(EXPR i "${i} + 1")
  endif()
  while(i LESS n)
    string(SUBSTRING "${name}" ${i} 1 c)
    string(APPEND result "${c}")
    math(EXPR i "${i} + 1")
    if(c STREQUAL "V" OR c STREQUAL "U")
      read_qualified()
      write_qualified()
    endif()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Written only when the text changes, so a new configure rebuilds nothing.
function(qor_write_if_changed file text)
  file(WRITE ${file}.new "${text}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

# The name table for the configured names.
set(QOR_HOST_NAME_TABLE ${CMAKE_BINARY_DIR}/host/${QOR_HOST_LIBRARY_STEM}.def)
file(STRINGS ${PROJECT_SOURCE_DIR}/host/msvc/QOR_NetClient.def def_lines)
set(def_text "; Made by the build from host/msvc/QOR_NetClient.def for the host's names\n")
string(APPEND def_text "; (QOR_HOST_STRING_CLASS=${QOR_HOST_STRING_CLASS}, QOR_HOST_CLIENT_CLASS=${QOR_HOST_CLIENT_CLASS}).\n")
foreach(line IN LISTS def_lines)
  if(line MATCHES "^LIBRARY ")
    set(line "LIBRARY ${QOR_HOST_LIBRARY}")
  elseif(line MATCHES "^( *[A-Za-z0-9_]+ == )(.+)$")
    set(left "${CMAKE_MATCH_1}")
    qor_redecorate(right "${CMAKE_MATCH_2}")
    set(line "${left}${right}")
  endif()
  string(APPEND def_text "${line}\n")
endforeach()
qor_write_if_changed(${QOR_HOST_NAME_TABLE} "${def_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/msvc/QOR_NetClient.def)

# The header that gives binaries built in Microsoft's ABI the host's names.
set(QOR_HOST_NAMES_HEADER ${CMAKE_BINARY_DIR}/msvc/qor_host_names.h)
set(names_text "// Made by the build (cmake/QorHostNames.cmake): the host's class names.\n#pragma once\n")
foreach(kind STRING CLIENT)
  if(kind STREQUAL "STRING")
    set(contract CQorString)
  else()
    set(contract CQOR_INetClient)
  endif()
  set(qualified "${QOR_HOST_${kind}_CLASS}")
  string(REGEX REPLACE "^.*::" "" class "${qualified}")
  if(NOT class STREQUAL contract)
    string(APPEND names_text "#define ${contract} ${class}\n")
  endif()
  if(qualified MATCHES "^(.*)::[^:]+$")
    string(APPEND names_text "#define QOR_HOST_${kind}_BEGIN namespace ${CMAKE_MATCH_1} {\n")
    string(APPEND names_text "#define QOR_HOST_${kind}_END } using ${qualified};\n")
  endif()
endforeach()
qor_write_if_changed(${QOR_HOST_NAMES_HEADER} "${names_text}")
