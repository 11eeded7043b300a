// What the tests of qor-host share; see qor_host_run.h.
#include "qor_host_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "host_platform/host_platform.h"
#include "host_platform/process.h"

namespace qortest {

namespace fs = std::filesystem;

std::string BinPath(const std::string& name) {
    return (fs::path(qor::platform::ExecutableDir()) / (name + QOR_EXE_SUFFIX)).string();
}

// The path goes in as the first argument, ahead of args. Failures are recorded with ADD_FAILURE,
// which doesn't stop the test, so callers still get a Result to look at.
Result RunProgram(const std::string& strPath, const std::vector<std::string>& args, const std::string& strInput,
                  int nTimeoutMs) {
    std::vector<std::string> argv = {strPath};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    auto child = qor::platform::ChildProcess::Start(argv, strInput, &why);
    Result r;
    // With no child there is nothing to wait for: the Result goes back with its default exit code
    // of -1 and both texts empty.
    if (!child) {
        ADD_FAILURE() << "cannot start " << strPath << ": " << why;
        return r;
    }
    // After a timeout the child is killed but the function goes on, so the Result is still filled
    // from the child's output and errors.
    if (!child->Wait(nTimeoutMs, &r.nExit)) {
        child->Kill();
        ADD_FAILURE() << strPath << " did not end within " << nTimeoutMs << " ms";
    }
    r.strOut = child->Output();
    r.strErr = child->Errors();
    return r;
}

Result RunHost(const std::vector<std::string>& args, const std::string& strInput, int nTimeoutMs) {
    return RunProgram(BinPath("qor-host"), args, strInput, nTimeoutMs);
}

// Blank lines are kept, but a final line end adds no empty last line: "a\r\n\nb\n" gives "a", ""
// and "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        // A last line without a newline ends at the text's size; at then passes the size and the
        // loop stops.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        at = nl + 1;
    }
    return out;
}

// A path built from char8_t text is read as UTF-8, while one built from plain char goes through
// the system's narrow encoding.
fs::path PathFromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string Utf8(const fs::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::string WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path.string();
}

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives the end iterator instead of
    // throwing. The order of the names is unspecified.
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

TempFolder::TempFolder(const std::string& strPrefix) {
    std::random_device random;
    m_path = fs::temp_directory_path() / (strPrefix + std::to_string(random()));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder() {
    // The error code keeps a failed removal from throwing out of the destructor, which would end
    // the test program.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string TempFolder::Write(const std::string& name, const std::string& text) const {
    // The unnamed stream is destroyed at the end of this statement, so the file is closed before
    // its path is returned.
    std::ofstream(m_path / name, std::ios::binary) << text;
    return (m_path / name).string();
}

IntegratorFolder::IntegratorFolder(const std::string& strSdkFolder, const std::string& strHostLibraryName)
    : m_tmp("qor-integrator-") {
    const fs::path bin = qor::platform::ExecutableDir();
    const std::string ext = qor::platform::ModuleExtension();
    // A failed copy is recorded with its reason and the remaining copies still run.
    auto copy = [&](const fs::path& from, const std::string& to) {
        std::error_code ec;
        fs::copy_file(from, m_tmp.Path() / to, fs::copy_options::overwrite_existing, ec);
        if (ec) ADD_FAILURE() << "cannot copy " << from << ": " << ec.message();
    };
    copy(bin / (std::string("qor-host") + QOR_EXE_SUFFIX), std::string("qor-host") + QOR_EXE_SUFFIX);
    copy(bin / ("QOR_RIVurAzivuz" + ext), "QOR_RIVurAzivuz" + ext);
    copy(bin / ("QOR_DevConfig" + ext), "QOR_DevConfig" + ext);
    // The caller's name is used as it stands, so it must already carry any extension; the other
    // modules get ext added here.
    copy(bin / ("QOR_NetClient_noext" + ext), strHostLibraryName);
    copy(bin / strSdkFolder / ("netsdk" + ext), "netsdk" + ext);
    copy(bin / strSdkFolder / ("playsdk" + ext), "playsdk" + ext);
}

Result IntegratorFolder::Run(const std::vector<std::string>& args, int nTimeoutMs) const {
    // This starts the copy inside the temporary folder, not the build's own as RunHost does, with
    // empty standard input.
    return RunProgram((m_tmp.Path() / (std::string("qor-host") + QOR_EXE_SUFFIX)).string(), args, "", nTimeoutMs);
}

}  // namespace qortest
