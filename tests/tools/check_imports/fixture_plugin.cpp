// A plug-in's import table for the import check's tests, as the real
// plug-in's is on Windows: the host classes' members by their decorated
// names (a derived class whose slot table keeps the base slots, as the
// plug-in's does), QOR_SetDevConfig, every device SDK operation by ordinal
// and every play SDK function by name, declared by the SDK contracts
// themselves. The file is only read by the check, never loaded.
#include "fixture_classes.h"
#include "sdk/netsdk_api.h"
#include "sdk/playsdk_api.h"

#ifdef QOR_FIXTURE_NAMESPACE
using namespace QOR_FIXTURE_NAMESPACE;
#endif

extern "C" __declspec(dllimport) int QOR_SetDevConfig(char* pszServer, int nPort, char* pszUser, char* pszPassword);

namespace {
class CFixturePlugin : public QOR_FIXTURE_CLIENT {
public:
    CFixturePlugin() {}
};
}  // namespace

// Every import is taken by address, so none is left out of the table.
extern "C" __declspec(dllexport) const void* const g_apFixtureImports[] = {
    (const void*)&QOR_SetDevConfig,
    (const void*)&NETSDK_Init, (const void*)&NETSDK_Cleanup, (const void*)&NETSDK_Login,
    (const void*)&NETSDK_Logout, (const void*)&NETSDK_RealPlay, (const void*)&NETSDK_StopRealPlay,
    (const void*)&NETSDK_SetVideoEffect, (const void*)&NETSDK_GetVideoEffect, (const void*)&NETSDK_OpenSound,
    (const void*)&NETSDK_CloseSound, (const void*)&NETSDK_SetVolume, (const void*)&NETSDK_SaveRealData,
    (const void*)&NETSDK_QueryRecordFile, (const void*)&NETSDK_PlayBackByRecordFile,
    (const void*)&NETSDK_PausePlayBack, (const void*)&NETSDK_SeekPlayBack, (const void*)&NETSDK_StopPlayBack,
    (const void*)&NETSDK_FastPlayBack, (const void*)&NETSDK_SlowPlayBack,
    (const void*)&NETSDK_DownloadByRecordFile, (const void*)&NETSDK_StopDownload,
    (const void*)&NETSDK_GetDownloadPos, (const void*)&NETSDK_PTZControl, (const void*)&NETSDK_StepPlayBack,
    (const void*)&NETSDK_GetLastError, (const void*)&NETSDK_StartTalk, (const void*)&NETSDK_SetTalkVolume,
    (const void*)&NETSDK_StopTalk, (const void*)&NETSDK_NormalPlayBack,
    (const void*)&PLAYSDK_InitDDraw, (const void*)&PLAYSDK_InputData, (const void*)&PLAYSDK_OpenStream,
};

extern "C" __declspec(dllexport) int QorFixture_UseHost() {
    QOR_FIXTURE_STRING a, b("text"), c("text", 2), d(b);
    a = d;
    a = "other";
    a.TrimRight().TrimLeft();
    a.Format("%d", 1);
    CFixturePlugin plugin;
    int n = plugin.QOR_WriteLogInfo(1000, a) + a.GetLength() + (a == "x");
    return n;
}
