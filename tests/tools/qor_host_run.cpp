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

Result RunHost(const std::vector<std::string>& args, const std::string& strInput, int nTimeoutMs) {
    std::vector<std::string> argv = {BinPath("qor-host")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    auto child = qor::platform::ChildProcess::Start(argv, strInput, &why);
    Result r;
    if (!child) {
        ADD_FAILURE() << "cannot start qor-host: " << why;
        return r;
    }
    if (!child->Wait(nTimeoutMs, &r.nExit)) {
        child->Kill();
        ADD_FAILURE() << "qor-host did not end within " << nTimeoutMs << " ms";
    }
    r.strOut = child->Output();
    r.strErr = child->Errors();
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        at = nl + 1;
    }
    return out;
}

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
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

TempFolder::TempFolder(const std::string& strPrefix) {
    std::random_device random;
    m_path = fs::temp_directory_path() / (strPrefix + std::to_string(random()));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string TempFolder::Write(const std::string& name, const std::string& text) const {
    std::ofstream(m_path / name, std::ios::binary) << text;
    return (m_path / name).string();
}

}  // namespace qortest
