// The switches of [faults] applied to one SDK's calls: every call passes
// through its gate first, which counts it and then makes it slow, hangs it,
// or tells it to fail with a code. A hung call returns only once the
// release file exists (or never); its module is pinned first, so that it
// never finds its code unloaded. A hung call makes the hung file first, so
// that a test (or a person) sees the call hang instead of guessing a time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fd_config.h"

namespace fd {

class CallGate {
public:
    // Takes the rules whose call names begin with strPrefix ("NETSDK_",
    // "PLAYSDK_") and starts counting calls afresh.
    void Reset(const Config& config, const std::string& strPrefix);
    // Applies the switches to one call of pszCall: returns once a slow or
    // hung call may go on; false with the code when the call is to fail.
    bool Enter(const char* pszCall, std::uint32_t* pnCode);

private:
    std::mutex m_cs;
    std::vector<CallRule> m_rules;
    std::map<std::string, int> m_calls;
    std::string m_strReleaseFile;
    std::string m_strHungFile;
    std::uint32_t m_nDefaultFailCode = 0;
};

// Waits until the release file exists (forever when there is none).
void WaitForRelease(const std::string& strReleaseFile);

}  // namespace fd
