// Simulated file mode of the play SDK. (Basic form: journalled calls.)
#include "playsdk_control.h"
#include "playsdk_internal.h"
#include "plugin/playsdk_api.h"

using namespace playsim;

namespace playsim {
bool FileIsOpen(std::int32_t) { return false; }
QOR_BOOL FilePlay(std::int32_t, QOR_HWND) { return 1; }
QOR_BOOL FileStop(std::int32_t) { return 1; }
void ResetFiles() {}
}  // namespace playsim

#define PORT_OP(name)                          \
    Journal(#name "(%d)", nPort);              \
    if (TakeFault(#name) || !ValidPort(nPort)) return 0; \
    return 1;

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenFile(std::int32_t nPort, const char* pszFileName) {
    Journal("PLAYSDK_OpenFile(%d,%s)", nPort, pszFileName ? pszFileName : "(null)");
    if (TakeFault("PLAYSDK_OpenFile") || !ValidPort(nPort)) return 0;
    return 1;
}
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Pause(std::int32_t nPort, std::uint32_t nPause) {
    Journal("PLAYSDK_Pause(%d,%u)", nPort, nPause);
    if (TakeFault("PLAYSDK_Pause") || !ValidPort(nPort)) return 0;
    return 1;
}
extern "C" std::uint32_t PLAYSDK_CALL PLAYSDK_GetPlayedTime(std::int32_t nPort) {
    Journal("PLAYSDK_GetPlayedTime(%d)", nPort);
    return 0;
}
extern "C" std::uint32_t PLAYSDK_CALL PLAYSDK_GetFileTime(std::int32_t nPort) {
    Journal("PLAYSDK_GetFileTime(%d)", nPort);
    return 0;
}
extern "C" float PLAYSDK_CALL PLAYSDK_GetPlayPos(std::int32_t nPort) {
    Journal("PLAYSDK_GetPlayPos(%d)", nPort);
    return 0.0f;
}
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_SetPlayPos(std::int32_t nPort, float fPos) {
    Journal("PLAYSDK_SetPlayPos(%d,%.4f)", nPort, static_cast<double>(fPos));
    if (TakeFault("PLAYSDK_SetPlayPos") || !ValidPort(nPort)) return 0;
    return 1;
}
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Fast(std::int32_t nPort) { PORT_OP(PLAYSDK_Fast) }
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Slow(std::int32_t nPort) { PORT_OP(PLAYSDK_Slow) }
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_OneByOne(std::int32_t nPort) { PORT_OP(PLAYSDK_OneByOne) }
