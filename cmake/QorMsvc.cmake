# Binaries in Microsoft's C++ ABI for the win32 build: the stand-in host
# libraries and the test host are what a host built with Microsoft's
# compiler would be. clang targets i686-pc-windows-msvc and lld-link links;
# Wine's C-runtime headers and import libraries (libwine-dev:i386) stand in
# for Microsoft's, and no C++ standard library exists for that target, so
# these binaries use none and bring their own small start-up routine
# (host/msvc/runtime). Each carries the host's class names
# (cmake/QorHostNames.cmake).
#
#   qor_msvc_binary(<name> DLL|EXE SOURCES <files...> [DEFINES <defs...>]
#                   [LIBS <import libraries...>] [DEPENDS <targets...>] [EXCEPTIONS]
#                   [OUTPUT_NAME <file name without .dll>] [OUTPUT_DIR <dir>]
#                   [CRT <import libraries...>] [FLAGS <compiler flags...>]
#                   [LINK_FLAGS <linker flags...>])
# builds bin/<name>.dll (with lib/<name>.lib) or bin/<name>.exe and a
# target <name>_msvc that produces it. OUTPUT_NAME names the DLL's file
# otherwise, OUTPUT_DIR puts the DLL and its import library into a folder of
# their own; CRT replaces the C runtime it links (msvcrt.dll's import library).

find_program(QOR_MSVC_CLANG NAMES clang clang-14 clang-15 clang-16 REQUIRED)
find_program(QOR_MSVC_LINK NAMES lld-link lld-link-14 lld-link-15 lld-link-16 REQUIRED)
set(QOR_WINE_CRT_INCLUDE /usr/include/wine/wine/msvcrt CACHE PATH "Wine's C-runtime headers")
set(QOR_WINE_IMPORT_LIBS /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Wine's i386 import libraries")
if(NOT EXISTS ${QOR_WINE_CRT_INCLUDE}/stdio.h OR NOT EXISTS ${QOR_WINE_IMPORT_LIBS}/libmsvcrt.a)
  message(FATAL_ERROR "Wine's C-runtime headers and import libraries are missing (install libwine-dev:i386)")
endif()

set(QOR_MSVC_RUNTIME_DIR ${PROJECT_SOURCE_DIR}/host/msvc/runtime CACHE INTERNAL "")
set(QOR_MSVC_CFLAGS
  --target=i686-pc-windows-msvc -std=c++${QOR_CXX_STANDARD} -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fms-extensions -nostdinc++ -D_MSVCR_VER=0 -DQOR_MSVC_BINARY
  -isystem ${QOR_MSVC_RUNTIME_DIR}/shim -isystem ${QOR_WINE_CRT_INCLUDE} -idirafter ${QOR_WINE_CRT_INCLUDE}/../windows
  -I${PROJECT_SOURCE_DIR}/include -I${QOR_MSVC_RUNTIME_DIR} -include ${QOR_HOST_NAMES_HEADER}
  -Wall -Wno-unused-parameter CACHE INTERNAL "")
if(QOR_WARNINGS_AS_ERRORS)
  set(QOR_MSVC_CFLAGS ${QOR_MSVC_CFLAGS} -Werror CACHE INTERNAL "")
endif()

function(qor_msvc_binary name kind)
  cmake_parse_arguments(ARG "EXCEPTIONS" "OUTPUT_NAME;OUTPUT_DIR" "SOURCES;DEFINES;LIBS;DEPENDS;CRT;FLAGS;LINK_FLAGS" ${ARGN})
  set(objdir ${CMAKE_BINARY_DIR}/msvc/${name})
  set(objects)
  if(kind STREQUAL "DLL")
    list(APPEND ARG_SOURCES ${QOR_MSVC_RUNTIME_DIR}/dll_start.cpp)
  else()
    list(APPEND ARG_SOURCES ${QOR_MSVC_RUNTIME_DIR}/exe_start.cpp)
  endif()
  list(APPEND ARG_SOURCES ${QOR_MSVC_RUNTIME_DIR}/msvc_runtime.cpp)
  set(defines ${ARG_FLAGS})
  if(ARG_EXCEPTIONS)
    # C++ exceptions as Microsoft's compiler raises them (_CxxThrowException
    # and the frame handler from the C runtime).
    list(APPEND defines -fexceptions -fcxx-exceptions)
  endif()
  foreach(d ${ARG_DEFINES})
    list(APPEND defines -D${d})
  endforeach()
  foreach(src ${ARG_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${objdir}/${base}.obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${QOR_MSVC_CLANG} ${QOR_MSVC_CFLAGS} ${defines} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPFILE ${obj}.d
      DEPENDS ${src}
      COMMENT "MSVC-ABI compile ${base}.cpp (${name})"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  if(NOT ARG_CRT)
    set(ARG_CRT ${QOR_WINE_IMPORT_LIBS}/libmsvcrt.a)
  endif()
  set(crt ${ARG_CRT} ${QOR_WINE_IMPORT_LIBS}/libkernel32.a)
  if(kind STREQUAL "DLL")
    if(NOT ARG_OUTPUT_NAME)
      set(ARG_OUTPUT_NAME ${name})
    endif()
    set(out ${CMAKE_BINARY_DIR}/bin/${ARG_OUTPUT_NAME}.dll)
    set(implib ${CMAKE_BINARY_DIR}/lib/${ARG_OUTPUT_NAME}.lib)
    if(ARG_OUTPUT_DIR)
      set(out ${ARG_OUTPUT_DIR}/${ARG_OUTPUT_NAME}.dll)
      set(implib ${ARG_OUTPUT_DIR}/${ARG_OUTPUT_NAME}.lib)
    endif()
    set(kindflags /dll /entry:_DllMainCRTStartup /implib:${implib})
    set(outputs ${out} ${implib})
  else()
    set(out ${CMAKE_BINARY_DIR}/bin/${name}.exe)
    set(kindflags /subsystem:console /entry:mainCRTStartup)
    set(outputs ${out})
  endif()
  get_filename_component(outdir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${QOR_MSVC_LINK} /nologo /nodefaultlib /safeseh:no /machine:x86 ${kindflags} ${ARG_LINK_FLAGS}
            /out:${out} ${objects} ${ARG_LIBS} ${crt}
    DEPENDS ${objects} ${ARG_LIBS} ${ARG_DEPENDS}
    COMMENT "MSVC-ABI link ${name}"
    VERBATIM)
  add_custom_target(${name}_msvc ALL DEPENDS ${outputs})
endfunction()
