// Reading a Windows module's own tables from its file: the libraries and
// names it imports, the names and ordinals it exports, and the file version
// of its version resource. The file is read as bytes, never loaded, so the
// same code answers on Windows and on Linux, for 32- and 64-bit modules, and
// a damaged file gives an error text instead of a crash: every offset is
// checked against the file before it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorhost {

struct PeImport {
    bool bByOrdinal = false;
    std::uint16_t nOrdinal = 0;  // when by ordinal
    std::string strName;         // when by name
};

struct PeImportedLibrary {
    std::string strName;  // as the import table spells it
    bool bDelayLoaded = false;
    std::vector<PeImport> imports;
};

struct PeExport {
    std::uint16_t nOrdinal = 0;
    std::string strName;       // empty when exported by ordinal only
    std::string strForwarder;  // "OTHER.name" when forwarded
};

struct PeFileVersion {
    std::uint16_t aFile[4] = {0, 0, 0, 0};     // major, minor, patch, build
    std::uint16_t aProduct[4] = {0, 0, 0, 0};
    std::string Text() const;                  // "1.0.0.0", the file version
};

class PeImage {
public:
    // Reads the file; false with a one-line reason (no such file, not a
    // Windows module, a table that points outside the file).
    bool Load(const std::string& strPath, std::string* pstrError);
    // The same from bytes in memory (tests, a module already read).
    bool Parse(std::vector<unsigned char> bytes, std::string* pstrError);

    bool Is64Bit() const { return m_b64; }
    std::uint16_t Machine() const { return m_nMachine; }
    const std::string& ExportName() const { return m_strExportName; }  // the name the module gives itself
    const std::vector<PeImportedLibrary>& Imports() const { return m_imports; }
    const std::vector<PeExport>& Exports() const { return m_exports; }
    // The library of that file name among the imports (case-insensitive).
    const PeImportedLibrary* FindImports(const std::string& strLibrary) const;
    bool ExportsName(const std::string& strName) const;
    bool ExportsOrdinal(std::uint16_t nOrdinal) const;
    // The fixed part of the version resource; false when there is none.
    bool FileVersion(PeFileVersion* pVersion) const;

private:
    struct Section {
        std::uint32_t nAddress, nVirtualSize, nRawOffset, nRawSize;
    };
    // File offset of an address inside the image, or -1 when no section
    // holds nSize bytes there.
    long long Offset(std::uint32_t nRva, std::uint32_t nSize) const;
    bool ReadU16(std::uint32_t nRva, std::uint16_t* p) const;
    bool ReadU32(std::uint32_t nRva, std::uint32_t* p) const;
    bool ReadU64(std::uint32_t nRva, std::uint64_t* p) const;
    bool ReadText(std::uint32_t nRva, std::string* p) const;
    bool ReadImports(std::uint32_t nRva, std::string* pstrError);
    bool ReadDelayImports(std::uint32_t nRva, std::string* pstrError);
    bool ReadThunks(std::uint32_t nRva, PeImportedLibrary* pLibrary, std::string* pstrError);
    bool ReadExports(std::uint32_t nRva, std::uint32_t nSize, std::string* pstrError);

    std::vector<unsigned char> m_bytes;
    std::vector<Section> m_sections;
    bool m_b64 = false;
    std::uint16_t m_nMachine = 0;
    std::uint32_t m_nResourceRva = 0, m_nResourceSize = 0;
    std::string m_strExportName;
    std::vector<PeImportedLibrary> m_imports;
    std::vector<PeExport> m_exports;
};

// The file version of a module's version resource ("1.0.0.0"); false when
// the file cannot be read or has none. For qor-host --version and reports.
bool ReadModuleFileVersion(const std::string& strPath, std::string* pstrVersion);

// A library that comes with every Windows (kernel32.dll, ws2_32.dll,
// msvcrt.dll, the api-ms-win-* sets, ...): a host's machine has its own, so
// checks have nothing to say about it.
bool IsWindowsSystemLibrary(const std::string& strName);

// Case-insensitive comparison of file names (ASCII, as Windows compares
// module names).
bool SameFileName(const std::string& a, const std::string& b);

}  // namespace qorhost
