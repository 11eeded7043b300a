// What only our simulators and our stand-in host library export, looked up
// at run time in the modules the plug-in brought in: the simulators' control
// functions (SimNet_*, SimPlay_*, SimWindow_*) and the host library's log
// sink. qor-host links none of them, so it starts next to the vendor's SDKs
// and the host's own QOR_NetClient, which export none of these names.
//
// The wrappers below carry the control functions' own names inside
// namespace qorhost, so the commands call them as before; their types come
// from the control headers (decltype does not make the linker look for the
// name; a build that linked a control anyway fails to link qor-host). A command that needs one the SDKs found do not export stops with
// SimulatorMissing.
#pragma once

#include <qor/QOR_NetClient.h>

#include <cstdint>
#include <string>

#include "cli.h"
#include "netsdk/netsdk_control.h"
#include "netsdk/netsdk_live_control.h"
#include "netsdk/netsdk_records_control.h"
#include "playsdk/playsdk_control.h"
#include "playsdk/playsdk_file_control.h"
#include "window/sim_window.h"

namespace qorhost {

// A simulator control was called that the loaded SDKs do not export.
class SimulatorMissing : public RunError {
public:
    using RunError::RunError;
};

// Finds, after the plug-in has been loaded, the SDK and host-library modules
// it uses and keeps them loaded until the process ends (so the log sink can
// be withdrawn and the simulators asked after the plug-in has gone).
// Installs the log sink wanted by SetWantedLogSink, if the host library has
// one. Called by PluginHost::Load.
void BindLoadedExtras();

// What was found, for reports: the file of each module ("" when the plug-in
// did not bring it in), and whether it is our simulator.
struct ExtrasFound {
    std::string strNetSdk, strPlaySdk, strWindows, strHostLibrary;
    bool bNetSim = false;     // netsdk exports the SimNet_ controls
    bool bPlaySim = false;    // playsdk exports the SimPlay_ controls
    bool bWindowSim = false;  // simwindow is loaded and exports SimWindow_
    bool bLogSink = false;    // the host library takes a log sink
};
const ExtrasFound& Found();
bool SimulatorsFound();
// One line for a command that needs the simulators and did not find them.
std::string SimulatorsMissingText(const char* pszCommand);

// The log sink (the stand-in host library's extension); kept until a host
// library that takes it is bound, withdrawn with null.
void SetWantedLogSink(QOR_PFN_LOGSINK pfnSink, void* pContext);

// An operation of the loaded device SDK by the contract's ordinal (by name
// on systems without ordinals); null when the plug-in brought in no netsdk
// or it lacks the operation. qor-host calls a few of them itself: the last
// error after a failed call, and the record query to see what the SDK
// answers beyond what the plug-in passes on.
void* NetSdkOperation(std::uint16_t nOrdinal);

// The address of a control function; throws SimulatorMissing when the
// loaded SDKs have none of that name.
void* SimControl(const char* pszName);
// Whether the loaded SDKs have it.
bool HasSimControl(const char* pszName);

// Each wrapper is an object, not a function: a call of the name inside
// qorhost then never reaches the global declaration through the arguments'
// types (argument-dependent lookup only adds functions to functions).
template <typename F>
struct SimControlCall;
template <typename R, typename... A>
struct SimControlCall<R (*)(A...)> {
    const char* pszName;
    R operator()(A... args) const { return reinterpret_cast<R (*)(A...)>(SimControl(pszName))(args...); }
};

#define QORHOST_SIM_CONTROL(name) inline constexpr SimControlCall<decltype(&::name)> name{#name};

QORHOST_SIM_CONTROL(SimNet_Reset)
QORHOST_SIM_CONTROL(SimNet_AddDevice)
QORHOST_SIM_CONTROL(SimNet_AddAccount)
QORHOST_SIM_CONTROL(SimNet_AddRecording)
QORHOST_SIM_CONTROL(SimNet_ActiveLogins)
QORHOST_SIM_CONTROL(SimNet_AdvanceDownload)
QORHOST_SIM_CONTROL(SimNet_AdvancePlayback)
QORHOST_SIM_CONTROL(SimNet_CompleteDownload)
QORHOST_SIM_CONTROL(SimNet_CountCalls)
QORHOST_SIM_CONTROL(SimNet_GetDownload)
QORHOST_SIM_CONTROL(SimNet_GetLiveView)
QORHOST_SIM_CONTROL(SimNet_GetPlayback)
QORHOST_SIM_CONTROL(SimNet_GetPtzCommand)
QORHOST_SIM_CONTROL(SimNet_GetRecordingContent)
QORHOST_SIM_CONTROL(SimNet_GetTalk)
QORHOST_SIM_CONTROL(SimNet_GetVolume)
QORHOST_SIM_CONTROL(SimNet_PtzCommandCount)
QORHOST_SIM_CONTROL(SimNet_SetLivePicture)
QORHOST_SIM_CONTROL(SimNet_SetManualClock)
QORHOST_SIM_CONTROL(SimNet_SoundHandle)
QORHOST_SIM_CONTROL(SimNet_RunningLiveViews)
QORHOST_SIM_CONTROL(SimNet_RunningPlaybacks)
QORHOST_SIM_CONTROL(SimNet_RunningDownloads)
QORHOST_SIM_CONTROL(SimPlay_AdvanceFile)
QORHOST_SIM_CONTROL(SimPlay_GetFileStats)
QORHOST_SIM_CONTROL(SimPlay_GetPortStats)
QORHOST_SIM_CONTROL(SimPlay_Reset)
QORHOST_SIM_CONTROL(SimPlay_SetFileManualClock)
QORHOST_SIM_CONTROL(SimWindow_Create)
QORHOST_SIM_CONTROL(SimWindow_Destroy)
QORHOST_SIM_CONTROL(SimWindow_GetStats)
QORHOST_SIM_CONTROL(SimWindow_WaitFrames)

#undef QORHOST_SIM_CONTROL

}  // namespace qorhost
