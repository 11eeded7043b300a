// Loading the plug-in as the host application does: the module by path, its
// three plain names, the interface object from CreateInstance. Also the log
// sink that shows every entry the plug-in writes, code and text, the GBK
// text converted to UTF-8 for the terminal.
#pragma once

#include <qor/QOR_NetClient.h>

#include <mutex>
#include <string>
#include <vector>

#include "output.h"

namespace qorhost {

struct LogEntry {
    unsigned int nCode;
    std::string strText;  // as the plug-in wrote it (GBK)
};

// Receives the plug-in's log entries while it lives. Entries are printed as
// they come ("log 1011  ..."), or held back while a caller wants to decide
// what to show (a failed start folds them into its one error line).
class LogSink {
public:
    LogSink();
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    void SetPrinting(bool bPrint, const char* pszIndent = "  ");
    // Entries since the last Take, and forgets them.
    std::vector<LogEntry> Take();
    // Entries since the last Take, kept.
    std::vector<LogEntry> Peek();
    // One entry as shown: "log 1005  Dvr Login error[...]:密码不正确".
    static std::string Describe(const LogEntry& entry);

private:
    static void Sink(void* pContext, const CQOR_INetClient* pClient, unsigned int nCode, const char* pszText);
    std::mutex m_lock;
    std::vector<LogEntry> m_entries;
    bool m_bPrint = true;
    std::string m_strIndent = "  ";
};

// The loaded plug-in and its one interface object; unloads in its
// destructor (object released first, then the module).
class PluginHost {
public:
    PluginHost() = default;
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the module, resolves CreateInstance, GetClassID and
    // GetPluginInfo, creates the object and calls QOR_Startup. An empty path
    // takes the plug-in next to qor-host (or in ../lib when installed).
    // Throws RunError with one line when any of it fails.
    void Load(const std::string& strPath);
    CQOR_INetClient* Client() const { return m_pClient; }
    const std::string& Path() const { return m_strPath; }
    const std::string& ClassID() const { return m_strClassID; }
    int InfoVersion() const { return m_nInfoVersion; }
    const std::string& InfoBuild() const { return m_strInfoBuild; }
    int StartupResult() const { return m_nStartup; }
    // How long QOR_Startup (the SDK's initialise) kept the caller.
    double StartupSeconds() const { return m_fStartupSeconds; }
    // QOR_Cleanup, Release, unload; what the destructor does, callable early.
    void Unload();

    static std::string DefaultPluginPath();

private:
    void* m_hModule = nullptr;
    CQOR_INetClient* m_pClient = nullptr;
    std::string m_strPath;
    std::string m_strClassID;
    int m_nInfoVersion = 0;
    std::string m_strInfoBuild;
    int m_nStartup = 0;
    double m_fStartupSeconds = 0;
};

}  // namespace qorhost
