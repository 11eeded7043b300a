// What the tests of qor-host share: running the built qor-host as a child
// process, the way an integrator runs it, and a few readers of its output
// and of the folders it leaves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qortest {

struct Result {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

// A program built beside the test executable (qor-host, the simulators).
std::string BinPath(const std::string& name);

// Runs a program (its path) with these arguments and this standard input; a
// run that outlives the limit is killed and fails the test.
Result RunProgram(const std::string& strPath, const std::vector<std::string>& args, const std::string& strInput = "",
                  int nTimeoutMs = 120000);
// The same for the qor-host built beside the test.
Result RunHost(const std::vector<std::string>& args, const std::string& strInput = "", int nTimeoutMs = 120000);

// The lines of a text, without their line ends (\n or \r\n).
std::vector<std::string> Lines(const std::string& text);
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Paths as UTF-8 (what qor-host takes on every system), whatever the ANSI
// code page of a Windows test run.
std::filesystem::path PathFromUtf8(const std::string& s);
std::string Utf8(const std::filesystem::path& path);

// Writes these bytes to a file; its path.
std::string WriteFile(const std::filesystem::path& path, const std::string& bytes);

// The names of the entries of a folder (none when it cannot be read).
std::vector<std::string> FilesIn(const std::filesystem::path& dir);

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    explicit TempFolder(const std::string& strPrefix = "qor-host-test-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Writes a file of these bytes into the folder; its path.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path m_path;
};

// A folder as an integrator's: qor-host and the plug-in next to the SDKs
// of bin/SDK_FOLDER (vendor-like/, field-doubles/) and a host library that
// exports none of our extras (no log sink), bin/QOR_NetClient_noext copied
// under the name the plug-in imports.
class IntegratorFolder {
public:
    IntegratorFolder(const std::string& strSdkFolder, const std::string& strHostLibraryName);
    const TempFolder& Tmp() const { return m_tmp; }
    // The folder's qor-host with these arguments.
    Result Run(const std::vector<std::string>& args, int nTimeoutMs = 180000) const;

private:
    TempFolder m_tmp;
};

}  // namespace qortest
