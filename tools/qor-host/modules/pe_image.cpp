// The PE reader; see pe_image.h. Layouts are those of the PE/COFF format:
// the DOS header's e_lfanew, the "PE\0\0" signature, the COFF header, the
// optional header (PE32 or PE32+) with its data directories, the section
// table, and the import, delay-import, export and resource directories.
#include "modules/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host_platform/host_platform.h"

namespace qorhost {

namespace {

constexpr std::uint32_t kDirExport = 0, kDirImport = 1, kDirResource = 2, kDirDelayImport = 13;
constexpr std::uint32_t kResourceVersion = 16;  // RT_VERSION
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
// Tables larger than this are taken as damage, not as a real module.
constexpr std::size_t kMaxEntries = 1u << 20;

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameFileName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsWindowsSystemLibrary(const std::string& strName) {
    std::string n;
    for (char c : strName) n += Lower(c);
    if (n.rfind("api-ms-win-", 0) == 0 || n.rfind("ext-ms-win-", 0) == 0) return true;
    for (const char* p : {"kernel32.dll", "ntdll.dll",    "user32.dll",  "gdi32.dll",    "advapi32.dll", "ws2_32.dll",
                          "wsock32.dll",  "bcrypt.dll",   "crypt32.dll", "msvcrt.dll",   "ole32.dll",    "oleaut32.dll",
                          "shell32.dll",  "shlwapi.dll",  "comctl32.dll", "comdlg32.dll", "winmm.dll",   "version.dll",
                          "iphlpapi.dll", "secur32.dll",  "rpcrt4.dll",  "imm32.dll",    "setupapi.dll", "dbghelp.dll",
                          "psapi.dll",    "userenv.dll",  "winspool.drv", "mswsock.dll", "dnsapi.dll"})
        if (n == p) return true;
    return false;
}

std::string PeFileVersion::Text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", aFile[0], aFile[1], aFile[2], aFile[3]);
    return buf;
}

bool PeImage::Load(const std::string& strPath, std::string* pstrError) {
    std::vector<unsigned char> bytes;
    if (!qor::platform::ReadWholeFile(strPath, &bytes, pstrError)) return false;
    if (!Parse(std::move(bytes), pstrError)) {
        *pstrError = strPath + ": " + *pstrError;
        return false;
    }
    return true;
}

bool PeImage::Parse(std::vector<unsigned char> bytes, std::string* pstrError) {
    m_bytes = std::move(bytes);
    m_sections.clear();
    m_imports.clear();
    m_exports.clear();
    m_strExportName.clear();
    const std::size_t n = m_bytes.size();
    const unsigned char* b = m_bytes.data();
    if (n < 0x40 || b[0] != 'M' || b[1] != 'Z') {
        *pstrError = "not a Windows module (no MZ header)";
        return false;
    }
    std::uint32_t nPe = Get32(b + 0x3C);
    if (nPe > n || n - nPe < 24 || std::memcmp(b + nPe, "PE\0\0", 4) != 0) {
        *pstrError = "not a Windows module (no PE header)";
        return false;
    }
    const unsigned char* coff = b + nPe + 4;
    m_nMachine = Get16(coff);
    std::uint16_t nSections = Get16(coff + 2);
    std::uint16_t nOptionalSize = Get16(coff + 16);
    std::size_t nOptional = nPe + 24;
    if (nOptionalSize < 2 || n - nOptional < nOptionalSize) {
        *pstrError = "damaged PE header (optional header outside the file)";
        return false;
    }
    const unsigned char* opt = b + nOptional;
    std::uint16_t nMagic = Get16(opt);
    if (nMagic != 0x10B && nMagic != 0x20B) {
        *pstrError = "damaged PE header (unknown optional header)";
        return false;
    }
    m_b64 = nMagic == 0x20B;
    std::size_t nDirsAt = m_b64 ? 112 : 96;
    if (nOptionalSize < nDirsAt) {
        *pstrError = "damaged PE header (optional header too short)";
        return false;
    }
    std::uint32_t nDirs = Get32(opt + nDirsAt - 4);
    if (nDirs > (nOptionalSize - nDirsAt) / 8) nDirs = static_cast<std::uint32_t>((nOptionalSize - nDirsAt) / 8);
    auto dir = [&](std::uint32_t i, std::uint32_t* pRva, std::uint32_t* pSize) {
        *pRva = *pSize = 0;
        if (i >= nDirs) return;
        *pRva = Get32(opt + nDirsAt + 8 * i);
        *pSize = Get32(opt + nDirsAt + 8 * i + 4);
    };
    std::size_t nTable = nOptional + nOptionalSize;
    if (n < nTable || (n - nTable) / 40 < nSections) {
        *pstrError = "damaged PE header (section table outside the file)";
        return false;
    }
    for (std::uint16_t i = 0; i < nSections; ++i) {
        const unsigned char* s = b + nTable + 40u * i;
        m_sections.push_back({Get32(s + 12), Get32(s + 8), Get32(s + 20), Get32(s + 16)});
    }
    std::uint32_t nRva = 0, nSize = 0;
    dir(kDirImport, &nRva, &nSize);
    if (nRva != 0 && !ReadImports(nRva, pstrError)) return false;
    dir(kDirDelayImport, &nRva, &nSize);
    if (nRva != 0 && !ReadDelayImports(nRva, pstrError)) return false;
    dir(kDirExport, &nRva, &nSize);
    if (nRva != 0 && !ReadExports(nRva, nSize, pstrError)) return false;
    dir(kDirResource, &m_nResourceRva, &m_nResourceSize);
    return true;
}

long long PeImage::Offset(std::uint32_t nRva, std::uint32_t nSize) const {
    for (const Section& s : m_sections) {
        std::uint32_t nSpan = s.nVirtualSize > s.nRawSize ? s.nVirtualSize : s.nRawSize;
        if (nRva < s.nAddress || nRva - s.nAddress >= nSpan) continue;
        std::uint64_t nInside = nRva - s.nAddress;
        // Bytes past the raw data are zero-filled in memory, absent in the file.
        if (nInside + nSize > s.nRawSize) return -1;
        std::uint64_t nOffset = static_cast<std::uint64_t>(s.nRawOffset) + nInside;
        if (nOffset + nSize > m_bytes.size()) return -1;
        return static_cast<long long>(nOffset);
    }
    return -1;
}

bool PeImage::ReadU16(std::uint32_t nRva, std::uint16_t* p) const {
    long long at = Offset(nRva, 2);
    if (at < 0) return false;
    *p = Get16(m_bytes.data() + at);
    return true;
}

bool PeImage::ReadU32(std::uint32_t nRva, std::uint32_t* p) const {
    long long at = Offset(nRva, 4);
    if (at < 0) return false;
    *p = Get32(m_bytes.data() + at);
    return true;
}

bool PeImage::ReadU64(std::uint32_t nRva, std::uint64_t* p) const {
    long long at = Offset(nRva, 8);
    if (at < 0) return false;
    *p = Get32(m_bytes.data() + at) | (static_cast<std::uint64_t>(Get32(m_bytes.data() + at + 4)) << 32);
    return true;
}

bool PeImage::ReadText(std::uint32_t nRva, std::string* p) const {
    long long at = Offset(nRva, 1);
    if (at < 0) return false;
    // The text may run to the end of its section's raw data, not further.
    std::size_t nEnd = m_bytes.size();
    for (const Section& s : m_sections)
        if (static_cast<std::uint64_t>(at) >= s.nRawOffset && static_cast<std::uint64_t>(at) < s.nRawOffset + static_cast<std::uint64_t>(s.nRawSize))
            nEnd = std::min<std::size_t>(nEnd, static_cast<std::size_t>(s.nRawOffset) + s.nRawSize);
    const unsigned char* begin = m_bytes.data() + at;
    const void* pNul = std::memchr(begin, 0, nEnd - static_cast<std::size_t>(at));
    if (pNul == nullptr) return false;
    p->assign(reinterpret_cast<const char*>(begin), static_cast<const unsigned char*>(pNul) - begin);
    return true;
}

bool PeImage::ReadThunks(std::uint32_t nRva, PeImportedLibrary* pLibrary, std::string* pstrError) {
    const std::uint32_t nStep = m_b64 ? 8 : 4;
    for (std::size_t i = 0;; ++i, nRva += nStep) {
        std::uint64_t v = 0;
        bool bOk = true;
        if (m_b64) {
            bOk = ReadU64(nRva, &v);
        } else {
            std::uint32_t v32 = 0;
            bOk = ReadU32(nRva, &v32);
            v = v32;
        }
        if (!bOk || i > kMaxEntries) {
            *pstrError = "damaged import table of " + pLibrary->strName;
            return false;
        }
        if (v == 0) return true;
        PeImport one;
        const std::uint64_t nOrdinalFlag = m_b64 ? (1ull << 63) : (1ull << 31);
        if (v & nOrdinalFlag) {
            one.bByOrdinal = true;
            one.nOrdinal = static_cast<std::uint16_t>(v & 0xFFFF);
        } else if (!ReadText(static_cast<std::uint32_t>(v & 0x7FFFFFFF) + 2, &one.strName)) {
            *pstrError = "damaged import name in the table of " + pLibrary->strName;
            return false;
        }
        pLibrary->imports.push_back(std::move(one));
    }
}

bool PeImage::ReadImports(std::uint32_t nRva, std::string* pstrError) {
    for (std::size_t i = 0;; ++i, nRva += 20) {
        std::uint32_t nNames = 0, nNameRva = 0, nAddresses = 0;
        if (i > kMaxEntries || !ReadU32(nRva, &nNames) || !ReadU32(nRva + 12, &nNameRva) ||
            !ReadU32(nRva + 16, &nAddresses)) {
            *pstrError = "damaged import directory";
            return false;
        }
        if (nNameRva == 0 && nAddresses == 0) return true;
        PeImportedLibrary library;
        if (!ReadText(nNameRva, &library.strName)) {
            *pstrError = "damaged import directory (library name)";
            return false;
        }
        // Linkers that bind imports leave the names in the first table only.
        if (!ReadThunks(nNames != 0 ? nNames : nAddresses, &library, pstrError)) return false;
        m_imports.push_back(std::move(library));
    }
}

bool PeImage::ReadDelayImports(std::uint32_t nRva, std::string* pstrError) {
    for (std::size_t i = 0;; ++i, nRva += 32) {
        std::uint32_t nAttributes = 0, nNameRva = 0, nNames = 0;
        if (i > kMaxEntries || !ReadU32(nRva, &nAttributes) || !ReadU32(nRva + 4, &nNameRva) ||
            !ReadU32(nRva + 16, &nNames)) {
            *pstrError = "damaged delay-import directory";
            return false;
        }
        if (nNameRva == 0) return true;
        // Version 1 tables hold addresses (a base of 0 is not assumed).
        if ((nAttributes & 1) == 0) continue;
        PeImportedLibrary library;
        library.bDelayLoaded = true;
        if (!ReadText(nNameRva, &library.strName) || !ReadThunks(nNames, &library, pstrError)) {
            if (pstrError->empty()) *pstrError = "damaged delay-import directory (library name)";
            return false;
        }
        m_imports.push_back(std::move(library));
    }
}

bool PeImage::ReadExports(std::uint32_t nRva, std::uint32_t nSize, std::string* pstrError) {
    std::uint32_t nNameRva = 0, nBase = 0, nFunctions = 0, nNames = 0, nFunctionsRva = 0, nNamesRva = 0,
                  nOrdinalsRva = 0;
    if (!ReadU32(nRva + 12, &nNameRva) || !ReadU32(nRva + 16, &nBase) || !ReadU32(nRva + 20, &nFunctions) ||
        !ReadU32(nRva + 24, &nNames) || !ReadU32(nRva + 28, &nFunctionsRva) || !ReadU32(nRva + 32, &nNamesRva) ||
        !ReadU32(nRva + 36, &nOrdinalsRva) || nFunctions > kMaxEntries || nNames > kMaxEntries) {
        *pstrError = "damaged export directory";
        return false;
    }
    if (nNameRva != 0) ReadText(nNameRva, &m_strExportName);
    std::vector<std::string> names(nFunctions);
    for (std::uint32_t i = 0; i < nNames; ++i) {
        std::uint32_t nOne = 0;
        std::uint16_t nIndex = 0;
        std::string name;
        if (!ReadU32(nNamesRva + 4 * i, &nOne) || !ReadU16(nOrdinalsRva + 2 * i, &nIndex) || !ReadText(nOne, &name) ||
            nIndex >= nFunctions) {
            *pstrError = "damaged export name table";
            return false;
        }
        names[nIndex] = std::move(name);
    }
    for (std::uint32_t i = 0; i < nFunctions; ++i) {
        std::uint32_t nAddress = 0;
        if (!ReadU32(nFunctionsRva + 4 * i, &nAddress)) {
            *pstrError = "damaged export address table";
            return false;
        }
        if (nAddress == 0) continue;  // a gap in the ordinals
        PeExport one;
        one.nOrdinal = static_cast<std::uint16_t>(nBase + i);
        one.strName = names[i];
        if (nAddress >= nRva && nAddress - nRva < nSize) ReadText(nAddress, &one.strForwarder);
        m_exports.push_back(std::move(one));
    }
    return true;
}

const PeImportedLibrary* PeImage::FindImports(const std::string& strLibrary) const {
    for (const PeImportedLibrary& l : m_imports)
        if (SameFileName(l.strName, strLibrary)) return &l;
    return nullptr;
}

bool PeImage::ExportsName(const std::string& strName) const {
    for (const PeExport& e : m_exports)
        if (e.strName == strName) return true;
    return false;
}

bool PeImage::ExportsOrdinal(std::uint16_t nOrdinal) const {
    for (const PeExport& e : m_exports)
        if (e.nOrdinal == nOrdinal) return true;
    return false;
}

bool PeImage::FileVersion(PeFileVersion* pVersion) const {
    if (m_nResourceRva == 0) return false;
    // type RT_VERSION -> first name -> first language -> data entry
    std::uint32_t nDir = 0;  // offset of a directory inside the resource tree
    std::uint32_t nWanted = kResourceVersion;
    for (int level = 0; level < 3; ++level) {
        std::uint16_t nNamed = 0, nIds = 0;
        if (!ReadU16(m_nResourceRva + nDir + 12, &nNamed) || !ReadU16(m_nResourceRva + nDir + 14, &nIds)) return false;
        bool bFound = false;
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(nNamed) + nIds && i < 4096; ++i) {
            std::uint32_t nId = 0, nTarget = 0;
            std::uint32_t nEntry = m_nResourceRva + nDir + 16 + 8 * i;
            if (!ReadU32(nEntry, &nId) || !ReadU32(nEntry + 4, &nTarget)) return false;
            if (level == 0 && ((nId & 0x80000000u) || nId != nWanted)) continue;
            bFound = true;
            if (level < 2) {
                if ((nTarget & 0x80000000u) == 0) return false;
                nDir = nTarget & 0x7FFFFFFFu;
            } else {
                if (nTarget & 0x80000000u) return false;
                nDir = nTarget;  // the data entry
            }
            break;
        }
        if (!bFound) return false;
    }
    std::uint32_t nDataRva = 0, nDataSize = 0;
    if (!ReadU32(m_nResourceRva + nDir, &nDataRva) || !ReadU32(m_nResourceRva + nDir + 4, &nDataSize)) return false;
    // VS_VERSIONINFO: three 16-bit fields, the key L"VS_VERSION_INFO" and
    // its NUL (32 bytes), padding to 32 bits, then VS_FIXEDFILEINFO.
    constexpr std::uint32_t kFixed = 40;
    std::uint32_t nSignature = 0, nFileMs = 0, nFileLs = 0, nProductMs = 0, nProductLs = 0;
    if (nDataSize < kFixed + 24 || !ReadU32(nDataRva + kFixed, &nSignature) || nSignature != kFixedInfoSignature ||
        !ReadU32(nDataRva + kFixed + 8, &nFileMs) || !ReadU32(nDataRva + kFixed + 12, &nFileLs) ||
        !ReadU32(nDataRva + kFixed + 16, &nProductMs) || !ReadU32(nDataRva + kFixed + 20, &nProductLs))
        return false;
    auto split = [](std::uint32_t ms, std::uint32_t ls, std::uint16_t* a) {
        a[0] = static_cast<std::uint16_t>(ms >> 16);
        a[1] = static_cast<std::uint16_t>(ms & 0xFFFF);
        a[2] = static_cast<std::uint16_t>(ls >> 16);
        a[3] = static_cast<std::uint16_t>(ls & 0xFFFF);
    };
    split(nFileMs, nFileLs, pVersion->aFile);
    split(nProductMs, nProductLs, pVersion->aProduct);
    return true;
}

bool ReadModuleFileVersion(const std::string& strPath, std::string* pstrVersion) {
    PeImage image;
    std::string why;
    PeFileVersion version;
    if (!image.Load(strPath, &why) || !image.FileVersion(&version)) return false;
    *pstrVersion = version.Text();
    return true;
}

}  // namespace qorhost
