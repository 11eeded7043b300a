# What an integrator gets. `cmake --install` puts the headers (include/qor),
# the integration documents (share/doc) and the binaries under a prefix. On
# Windows the plug-in alone goes to plugin/ and qor-host, the stand-in host
# libraries, the simulated SDKs and servers, the MSVC-ABI test host and the
# host library's name table go to tools/ (see QOR_INSTALL_TOOLS), with a
# README.txt for the integrator at the top; `cpack -G ZIP` (the win32
# preset) makes the zip of that tree, and `tools\qor-host.exe demo` runs
# from it as it is unpacked. On Linux: bin/ and lib/, and a tar.gz of them.
# The targets install themselves where they are defined; this file adds the
# rest.
# The documents keep the repository's layout under share/doc, so their links
# to one another (README.md -> docs/*.md, integration.md -> the host
# library's name table in host/msvc) work where they are installed.
set(QOR_DOC_DIR share/doc/QOR_RIVurAzivuz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${QOR_DOC_DIR})
# The documents' pictures (the performance plots), whichever there are.
file(GLOB QOR_DOC_PICTURES ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_SOURCE_DIR}/docs/integration.md ${PROJECT_SOURCE_DIR}/docs/protocols.md
              ${PROJECT_SOURCE_DIR}/docs/performance.md ${PROJECT_SOURCE_DIR}/docs/sim-recorders.md
              ${PROJECT_SOURCE_DIR}/docs/report-format.md ${PROJECT_SOURCE_DIR}/docs/report-format.schema.json
              ${QOR_DOC_PICTURES}
        DESTINATION ${QOR_DOC_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/host/msvc/QOR_NetClient.def ${PROJECT_SOURCE_DIR}/host/msvc/host_calls.cpp
        DESTINATION ${QOR_DOC_DIR}/host/msvc)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/README.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
  # The name table the plug-in was built with (the host's names when configured).
  install(FILES ${QOR_HOST_NAME_TABLE} DESTINATION ${QOR_INSTALL_TOOLS})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/qor-msvc-host.exe DESTINATION ${QOR_INSTALL_TOOLS} OPTIONAL)
endif()

set(CPACK_PACKAGE_NAME "QOR_RIVurAzivuz")
set(CPACK_PACKAGE_VENDOR "QOR")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Device plug-in for the surveillance host, with stand-in host libraries, simulated SDKs and servers, and qor-host")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_SYSTEM_NAME "win32")
else()
  set(CPACK_GENERATOR "TGZ")
endif()
include(CPack)
