// Slow, hung and failing calls, by name, as [faults] switches them.
#include "fd_faults.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fd_platform.h"

namespace fd {

void CallGate::Reset(const Config& config, const std::string& strPrefix) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_rules.clear();
    // A name is kept only when the prefix sits at its very start: "NETSDK_" takes a rule for
    // "NETSDK_X" and drops one for "PLAYSDK_X".
    for (const CallRule& rule : config.rules)
        if (rule.strCall.rfind(strPrefix, 0) == 0) m_rules.push_back(rule);
    m_calls.clear();
    m_strReleaseFile = config.strReleaseFile;
    m_strHungFile = config.strHungFile;
    m_nDefaultFailCode = ErrorCode(config, nullptr, "fail");
}

void WaitForRelease(const std::string& strReleaseFile) {
    // Polled by the SDK itself, as a vendor's library waits on its network:
    // the release is a file so that any process (a test, a person) can give it.
    for (;;) {
        if (!strReleaseFile.empty()) {
            // With the error code, a failed check doesn't throw; it counts as "not there yet" and
            // the polling goes on.
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::path(strReleaseFile), ec)) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CallGate::Enter(const char* pszCall, std::uint32_t* pnCode) {
    int nSlowMs = 0;
    bool bHang = false;
    bool bFail = false;
    std::uint32_t nCode = 0;
    std::string strRelease, strHung;
    {
        // The lock covers only counting and matching; held through the sleep or hang below, it
        // would block other calls at this gate.
        std::lock_guard<std::mutex> lock(m_cs);
        if (m_rules.empty()) return true;
        // Counted once per call, before matching, so a rule with nCall 3 applies to the third call
        // of that name alone.
        const int nCall = ++m_calls[pszCall];
        for (const CallRule& rule : m_rules) {
            if (rule.strCall != pszCall || (rule.nCall != 0 && rule.nCall != nCall)) continue;
            switch (rule.kind) {
            // Matching slow rules add up: 200 and 300 ms sleep 500 ms.
            case RuleKind::Slow: nSlowMs += rule.nMs; break;
            case RuleKind::Hang: bHang = true; break;
            case RuleKind::Fail:
                // The first matching fail rule sets the code; later ones leave it alone.
                if (!bFail) nCode = rule.bCodeGiven ? rule.nCode : m_nDefaultFailCode;
                bFail = true;
                break;
            }
        }
        strRelease = m_strReleaseFile;
        strHung = m_strHungFile;
    }
    if (nSlowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nSlowMs));
    if (bHang) {
        // Pinned before the hung file appears, since whoever sees that file may unload the module
        // at once.
        PinModule();
        if (!strHung.empty()) std::ofstream(std::filesystem::path(strHung), std::ios::binary | std::ios::app);
        WaitForRelease(strRelease);
    }
    if (bFail) {
        *pnCode = nCode;
        return false;
    }
    return true;
}

}  // namespace fd
