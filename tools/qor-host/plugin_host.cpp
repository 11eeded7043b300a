// The plug-in loader, the log sink and qor-host's serialised output.
#include "plugin_host.h"

#include "bounded_call.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "modules/load_diagnosis.h"
#include "extras.h"
#include "errors.h"
#include "host_platform/console.h"
#include "host_platform/host_platform.h"
#include "host_platform/process.h"

namespace qorhost {

// ---- log sink ------------------------------------------------------------

// The host library's log sink is found at run time (extras.h): a host
// library without one keeps the plug-in's entries to itself.
LogSink::LogSink() { SetWantedLogSink(&LogSink::Sink, this); }

// The registration carries this object's address, so it is withdrawn before the members behind
// that address are destroyed.
LogSink::~LogSink() { SetWantedLogSink(nullptr, nullptr); }

// Both values change under the lock that Sink holds while it formats, so no line pairs an old
// setting with a new indent. Entries already stored are not printed later; a null indent counts as
// an empty one.
void LogSink::SetPrinting(bool bPrint, const char* pszIndent) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bPrint = bPrint;
    m_strIndent = pszIndent ? pszIndent : "";
}

std::vector<LogEntry> LogSink::Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<LogEntry> out;
    // Swapping with an empty vector hands over the entries and clears the store in one step under
    // the lock, so none is lost or returned twice.
    out.swap(m_entries);
    return out;
}

std::vector<LogEntry> LogSink::Peek() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries;
}

// Uses no member and takes no lock. Sink relies on that: it calls this while holding m_lock, and a
// std::mutex must not be locked twice by one thread.
std::string LogSink::Describe(const LogEntry& entry) {
    return "log " + std::to_string(entry.nCode) + "  " +
           ExplainLogText(entry.nCode, qor::platform::GbkToUtf8(entry.strText));
}

void LogSink::Sink(void* pContext, const CQOR_INetClient*, unsigned int nCode, const char* pszText) {
    auto* self = static_cast<LogSink*>(pContext);
    LogEntry entry{nCode, pszText ? pszText : ""};
    std::string strLine;
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        // Formatted before the move below empties entry. The printing itself waits until the lock
        // is released, so a slow terminal does not hold up Take or Peek.
        if (self->m_bPrint) strLine = self->m_strIndent + Describe(entry) + "\n";
        self->m_entries.push_back(std::move(entry));
    }
    if (!strLine.empty()) Print("%s", strLine.c_str());
}

// ---- plug-in loading -----------------------------------------------------

std::string PluginHost::DefaultPluginPath() {
    namespace fs = std::filesystem;
    const std::string name = std::string("QOR_RIVurAzivuz") + qor::platform::ModuleExtension();
    const fs::path dir = qor::platform::SystemPath(qor::platform::ExecutableDir());
    // Built: next to qor-host. Installed on Windows (the zip): qor-host in
    // tools/, the plug-in in plugin/. Installed on Linux: bin/ and lib/.
    for (const fs::path& candidate : {dir / name, (dir / ".." / "plugin" / name).lexically_normal(),
                                      (dir / ".." / "lib" / name).lexically_normal()}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return qor::platform::Utf8Path(candidate);
    }
    return qor::platform::Utf8Path(dir / name);
}

void PluginHost::Load(const std::string& strPath) {
    m_strPath = strPath.empty() ? DefaultPluginPath() : strPath;
    // A folder for the plug-in's file: name the file it should be.
    std::error_code ec;
    if (std::filesystem::is_directory(qor::platform::SystemPath(m_strPath), ec)) {
        const std::string name = std::string("QOR_RIVurAzivuz") + qor::platform::ModuleExtension();
        const std::filesystem::path inside = qor::platform::SystemPath(m_strPath) / name;
        bool bThere = qor::platform::IsRegularFile(qor::platform::Utf8Path(inside));
        throw PluginError(std::string(strPath.empty() ? "the plug-in " : "--plugin: ") + m_strPath +
                          " is a folder, not the plug-in's file; try: --plugin " +
                          qor::platform::Utf8Path(inside) +
                          (bThere ? " (the plug-in in it)" : ", the path of " + name + " itself"));
    }
    std::string strWhy;
    m_hModule = qor::platform::LoadModule(m_strPath.c_str(), &strWhy);
    if (m_hModule == nullptr) {
        // The loader's message names one cause at most; the import table names them all.
        std::string strCauses;
        for (const std::string& c : ExplainLoadFailure(m_strPath, strWhy)) strCauses += "; " + c;
        throw PluginError("cannot load the plug-in " + m_strPath + ": " + strWhy + strCauses);
    }
    std::vector<std::string> missing = MissingImportsOfLoaded(m_strPath);
    if (!missing.empty()) {
        std::string strCauses;
        for (const std::string& c : missing) strCauses += (strCauses.empty() ? "" : "; ") + c;
        qor::platform::FreeModule(m_hModule);
        m_hModule = nullptr;
        throw PluginError("the plug-in " + m_strPath + " was loaded with names missing: " + strCauses +
                          " (Windows refuses such a plug-in with error 127; Wine puts in stand-ins that crash when "
                          "called)");
    }
    BindLoadedExtras();
    if (!Found().bLogSink)
        Print("note: the host library %s takes no log sink: the plug-in's log entries go to the host library, "
              "not to this report\n",
              Found().strHostLibrary.empty() ? "(not found)" : Found().strHostLibrary.c_str());
    using PFN_CREATE = CQOR_INetClient* (*)();
    using PFN_CLASSID = const char* (*)();
    using PFN_INFO = PLUGIN_INFO* (*)();
    auto pfnCreate = reinterpret_cast<PFN_CREATE>(qor::platform::FindSymbol(m_hModule, "CreateInstance"));
    auto pfnClassID = reinterpret_cast<PFN_CLASSID>(qor::platform::FindSymbol(m_hModule, "GetClassID"));
    auto pfnInfo = reinterpret_cast<PFN_INFO>(qor::platform::FindSymbol(m_hModule, "GetPluginInfo"));
    if (!pfnCreate || !pfnClassID || !pfnInfo)
        throw PluginError(m_strPath + " is no device plug-in: CreateInstance, GetClassID or GetPluginInfo is missing");
    const char* pszClass = pfnClassID();
    m_strClassID = pszClass ? pszClass : "";
    if (PLUGIN_INFO* pInfo = pfnInfo()) {
        m_nInfoVersion = pInfo->nVersion;
        m_strInfoBuild = pInfo->pszBuild ? pInfo->pszBuild : "";
    }
    m_pClient = pfnCreate();
    if (m_pClient == nullptr) throw PluginError("the plug-in's CreateInstance gave no object");
    auto started = std::chrono::steady_clock::now();
    m_nStartup = m_pClient->QOR_Startup(0, nullptr);
    m_fStartupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void PluginHost::Unload() {
    // A call given up (bounded_call.h) may still run inside the plug-in:
    // it stays loaded, and the process ends without unloading it.
    if (AbandonedCalls() > 0) return;
    if (m_pClient) {
        m_pClient->QOR_Cleanup();
        m_pClient->QOR_Release();
        m_pClient = nullptr;
    }
    if (m_hModule) {
        qor::platform::FreeModule(m_hModule);
        m_hModule = nullptr;
    }
}

PluginHost::~PluginHost() { Unload(); }

}  // namespace qorhost
