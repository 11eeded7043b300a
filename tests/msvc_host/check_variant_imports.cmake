# Each stand-in host library variant has the import table of the set-up it
# stands for, so MsvcHostHeapTest.<set-up> tests that set-up and not, say, a
# runtime's free that slipped in by name:
#   runtime    the release (free) imported by name from the runtime DLL
#   ordinal    imports from msvcrt.dll by ordinal, no free/malloc/new/delete by name
#   static     no free, malloc, operator new or delete imported from anywhere
#   static-debug  the same (a static debug runtime's imports are a static one's)
#
#   cmake -DREADOBJ=<llvm-readobj> -DLIB=<variant DLL> -DKIND=runtime|ordinal|static
#         [-DRUNTIME=<DLL name>] -P check_variant_imports.cmake

if(KIND STREQUAL "static-debug")
  set(KIND static)
endif()
execute_process(COMMAND ${READOBJ} --coff-imports ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the imports of ${LIB}")
endif()
# One entry per imported DLL: "Name: <dll>" followed by its "Symbol:" lines.
string(REGEX MATCHALL "Name: [^}]+" entries "${table}")
set(heap_names "free|malloc|\\?\\?2@YAPAXI@Z|\\?\\?3@YAXPAX@Z|\\?\\?3@YAXPAXI@Z")
set(found_release OFF)
set(found_ordinal OFF)
foreach(entry ${entries})
  string(REGEX MATCH "^Name: ([^\n]+)" _ "${entry}")
  set(dll ${CMAKE_MATCH_1})
  if(entry MATCHES "Symbol: (${heap_names}) \\(")
    if(KIND STREQUAL "runtime" AND dll STREQUAL RUNTIME AND entry MATCHES "Symbol: free \\(")
      set(found_release ON)
    elseif(NOT KIND STREQUAL "runtime")
      message(FATAL_ERROR "${LIB} (${KIND}) imports ${CMAKE_MATCH_1} by name from ${dll}")
    endif()
  endif()
  if(KIND STREQUAL "ordinal" AND dll STREQUAL "msvcrt.dll" AND entry MATCHES "Symbol:  \\([0-9]+\\)")
    set(found_ordinal ON)
  endif()
endforeach()
if(KIND STREQUAL "runtime" AND NOT found_release)
  message(FATAL_ERROR "${LIB} does not import free by name from ${RUNTIME}:\n${table}")
endif()
if(KIND STREQUAL "ordinal" AND NOT found_ordinal)
  message(FATAL_ERROR "${LIB} imports nothing from msvcrt.dll by ordinal:\n${table}")
endif()
message(STATUS "${LIB}: the imports of a ${KIND} set-up")
