# `cmake --install` puts headers, libraries and qor-host under a prefix; on
# Windows CPack makes a zip of the DLLs, headers and qor-host.exe.
set(CPACK_PACKAGE_NAME "QOR_RIVurAzivuz")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "ZIP;TGZ")
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_SYSTEM_NAME "win32")
endif()
include(CPack)
