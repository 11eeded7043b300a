# qor_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One CTest entry per test executable: under Wine each process start costs,
# so the cases of one area run in one process.
function(qor_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QOR_BIN_DIR=${CMAKE_BINARY_DIR}/bin;WINEDEBUG=-all")
endfunction()

# qor_module_runtime(<DLL target>)
# A mingw-built DLL that a host may load and unload many times (the plug-in,
# the simulated SDKs): its statically linked runtime's C-runtime allocations
# come from a heap of the module's own and the TLS indexes, handles and critical
# sections its code takes are noted, and all of it is given back at unload
# (src/platform/platform_module_win32.cpp).
function(qor_module_runtime target)
  if(NOT MINGW)
    return()
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/platform_module_win32.cpp)
  target_link_options(${target} PRIVATE
    -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free -Wl,--wrap=strdup -Wl,--wrap=_strdup
    -Wl,--wrap=_aligned_malloc -Wl,--wrap=_aligned_free -Wl,--wrap=_imp___aligned_malloc -Wl,--wrap=_imp___aligned_free
    -Wl,--wrap=_imp__TlsAlloc@0 -Wl,--wrap=_imp__TlsFree@4
    -Wl,--wrap=_imp__CreateEventA@16 -Wl,--wrap=_imp__CreateEventW@16 -Wl,--wrap=_imp__CreateSemaphoreA@16
    -Wl,--wrap=_imp__CreateSemaphoreW@16 -Wl,--wrap=_imp__DuplicateHandle@28 -Wl,--wrap=_imp__OpenProcess@12
    -Wl,--wrap=_imp__CloseHandle@4 -Wl,--wrap=CloseHandle@4
    -Wl,--wrap=_imp__InitializeCriticalSection@4 -Wl,--wrap=_imp__InitializeCriticalSectionAndSpinCount@8
    -Wl,--wrap=_imp__DeleteCriticalSection@4
    -Wl,--entry,_QorModuleEntry@12)
endfunction()
