// Reads an ELF object's dynamic section: the program headers give the
// dynamic segment and the loadable segments, through which the address of
// the string table becomes a file offset. 32- and 64-bit, little-endian.
#include "modules/elf_image.h"

#include <cstdint>
#include <cstring>

#include "host_platform/host_platform.h"

namespace qorhost {

namespace {

std::uint64_t Get(const std::vector<unsigned char>& b, std::uint64_t at, int nBytes, bool* pbOk) {
    if (at + static_cast<std::uint64_t>(nBytes) > b.size()) {
        *pbOk = false;
        return 0;
    }
    std::uint64_t v = 0;
    for (int i = nBytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
    return v;
}

}  // namespace

bool ReadElfDependencies(const std::string& strPath, ElfDependencies* pDeps) {
    std::vector<unsigned char> b;
    std::string why;
    if (!qor::platform::ReadWholeFile(strPath, &b, &why)) return false;
    if (b.size() < 64 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0 || b[5] != 1) return false;
    const bool b64 = b[4] == 2;
    const int w = b64 ? 8 : 4;
    bool bOk = true;
    std::uint64_t phoff = Get(b, b64 ? 32 : 28, w, &bOk);
    std::uint64_t phentsize = Get(b, b64 ? 54 : 42, 2, &bOk);
    std::uint64_t phnum = Get(b, b64 ? 56 : 44, 2, &bOk);
    struct Load {
        std::uint64_t offset, vaddr, filesz;
    };
    std::vector<Load> loads;
    std::uint64_t dynOffset = 0, dynSize = 0;
    for (std::uint64_t i = 0; i < phnum && bOk; ++i) {
        std::uint64_t ph = phoff + i * phentsize;
        std::uint64_t type = Get(b, ph, 4, &bOk);
        std::uint64_t offset = Get(b, ph + (b64 ? 8 : 4), w, &bOk);
        std::uint64_t vaddr = Get(b, ph + (b64 ? 16 : 8), w, &bOk);
        std::uint64_t filesz = Get(b, ph + (b64 ? 32 : 16), w, &bOk);
        if (type == 1) loads.push_back({offset, vaddr, filesz});
        if (type == 2) dynOffset = offset, dynSize = filesz;
    }
    if (!bOk || dynSize == 0) return false;
    std::vector<std::uint64_t> needed, rpath, runpath;
    std::uint64_t strtab = 0;
    for (std::uint64_t at = dynOffset; at + 2 * w <= dynOffset + dynSize && bOk; at += 2 * w) {
        std::uint64_t tag = Get(b, at, w, &bOk), val = Get(b, at + w, w, &bOk);
        if (tag == 0) break;
        if (tag == 1) needed.push_back(val);
        if (tag == 5) strtab = val;
        if (tag == 15) rpath.push_back(val);
        if (tag == 29) runpath.push_back(val);
    }
    std::uint64_t strOffset = 0;
    bool bMapped = false;
    for (const Load& l : loads)
        if (strtab >= l.vaddr && strtab < l.vaddr + l.filesz) strOffset = strtab - l.vaddr + l.offset, bMapped = true;
    if (!bOk || !bMapped) return false;
    auto text = [&](std::uint64_t off) {
        std::string s;
        for (std::uint64_t at = strOffset + off; at < b.size() && b[at] != 0; ++at) s += static_cast<char>(b[at]);
        return s;
    };
    for (std::uint64_t v : needed) pDeps->needed.push_back(text(v));
    for (std::uint64_t v : rpath)
        for (const std::string& f : SplitFolders(text(v))) pDeps->rpath.push_back(f);
    for (std::uint64_t v : runpath)
        for (const std::string& f : SplitFolders(text(v))) pDeps->runpath.push_back(f);
    return true;
}

std::vector<std::string> SplitFolders(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(':', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace qorhost
