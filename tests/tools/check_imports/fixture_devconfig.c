/* The configuration library for the import check's tests, exporting its
   one entry under the name the build gives (QOR_FIXTURE_DEVCONFIG_NAME):
   QOR_SetDevConfig as the plug-in expects, or another name for a library
   that lacks it. Only read by the check, never loaded. */
__declspec(dllexport) int QOR_FIXTURE_DEVCONFIG_NAME(char* pszServer, int nPort, char* pszUser, char* pszPassword) {
    return pszServer != 0 && nPort != 0 && pszUser != 0 && pszPassword != 0;
}
/* What the exports of the SDK fixtures (by ordinal, no code of their own) point at. */
int qor_stub(void) { return 0; }
