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
