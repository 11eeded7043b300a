# What an integrator gets. `cmake --install` puts the headers (include/qor),
# the plug-in with its stand-in host libraries and simulated SDKs (bin/ on
# Windows, lib/ on Linux), qor-host and the server simulators (bin/) and the
# integration documents (share/doc) under a prefix. The targets install
# themselves where they are defined; this file adds the documents and the
# packages: on Windows a zip (`cpack -G ZIP`, the win32 preset) whose bin/
# holds every DLL next to qor-host.exe, so `qor-host.exe demo` runs from the
# unpacked folder as it is; on Linux a tar.gz of the same tree.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/integration.md
              ${PROJECT_SOURCE_DIR}/docs/protocols.md
        DESTINATION share/doc/QOR_RIVurAzivuz)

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
