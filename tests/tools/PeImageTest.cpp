// qor-host's reading of Windows modules: Microsoft's decorated names read
// back as Microsoft's tools print them, class renames, the device SDK's
// ordinal table against the simulator's export table, and the PE reader on
// damaged files (every truncation and many corrupted bytes of a real
// module must give an answer or an error, never a read outside the file).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "modules/import_check.h"
#include "modules/msvc_names.h"
#include "modules/pe_image.h"
#include "sdk/netsdk_ordinals.h"

namespace {

// The readers here work on strings and file bytes. Name tests pass decorated names to ReadMsvcName
// and compare what it fills in, the ordinal test reads netsdk.def with a regular expression, and
// the PE tests load fixture DLLs into byte vectors for PeImage::Parse. The tests share only
// constant tables and two file helpers, so they can run in any order. kNetSdkOrdinals is checked
// from two sides, the simulator's .def file and the fixture plug-in's imports, so a changed
// ordinal has to reach all three together.
struct NameCase {
    const char* pszDecorated;
    const char* pszReadable;
};

std::string SourceFile(const char* pszRelative) {
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/" + pszRelative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The table of decorated names and their forms as llvm-undname prints them
// (msvc_names_check.py holds its second column to llvm-undname itself):
// every primitive type code, qualifier, calling convention, function class,
// operator and special name, templates, and names no one reads whole.
TEST(MsvcNamesTest, ReadsEveryCodeAsLlvmUndnamePrintsIt) {
    std::string table = SourceFile("tests/tools/msvc_names_table.txt");
    ASSERT_FALSE(table.empty());
    std::size_t nRows = 0, at = 0;
    while (at < table.size()) {
        std::size_t nl = table.find('\n', at);
        std::string line = table.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? table.size() : nl + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::string decorated = line.substr(0, tab), readable = line.substr(tab + 1);
        ++nRows;
        qorhost::MsvcName name;
        bool bRead = qorhost::ReadMsvcName(decorated, &name);
        if (readable == "(not read)") {
            EXPECT_FALSE(bRead) << decorated << " read as " << name.strReadable;
            EXPECT_EQ(qorhost::ReadableMsvcName(decorated), decorated);
        } else {
            EXPECT_TRUE(bRead) << decorated;
            EXPECT_EQ(name.strReadable, readable) << decorated;
        }
    }
    EXPECT_GT(nRows, 0u);
}

TEST(MsvcNamesTest, NamesTheOwningClassAndMember) {
    qorhost::MsvcName name;
    ASSERT_TRUE(qorhost::ReadMsvcName("?QOR_WriteLogInfo@CHostClient@ns@@QAEHIVCHostText@2@@Z", &name));
    EXPECT_EQ(name.strClass, "ns::CHostClient");
    EXPECT_EQ(name.strMember, "QOR_WriteLogInfo");
    // The owner comes first, then the parameter's class. Its namespace is written as
    // back-reference 2: name 0 is QOR_WriteLogInfo, 1 is CHostClient and 2 is ns.
    EXPECT_EQ(name.mentioned, (std::vector<std::string>{"ns::CHostClient", "ns::CHostText"}));
    ASSERT_TRUE(qorhost::ReadMsvcName("??1CQorString@@QAE@XZ", &name));
    EXPECT_EQ(name.strClass, "CQorString");
    EXPECT_EQ(name.strMember, "~CQorString");
    // The same object is reused on purpose: it still holds "CQorString" from the destructor, so a
    // free function must clear the class.
    ASSERT_TRUE(qorhost::ReadMsvcName("??2@YAPAXI@Z", &name));
    EXPECT_EQ(name.strClass, "");
}

// What check-imports names for a member the library exports with another
// signature: each part that differs, in the declaration's own words.
TEST(MsvcNamesTest, NamesWhatSetsTwoSignaturesOfAMemberApart) {
    struct Case {
        const char* pszWanted;
        const char* pszFound;
        std::vector<std::string> differences;
    };
    const Case cases[] = {
        {"?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIVCQorString@@@Z", "?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIPBD@Z",
         {"argument 2: char const * instead of class CQorString"}},
        {"?GetLength@CQorString@@QBEHXZ", "?GetLength@CQorString@@QAEHXZ", {"no qualifier instead of const"}},
        {"?GetLength@CQorString@@QAEHXZ", "?GetLength@CQorString@@QBEHXZ", {"const instead of no qualifier"}},
        {"?TrimLeft@CQorString@@QAEAAV1@XZ", "?TrimLeft@CQorString@@QAAAAV1@XZ",
         {"calling convention __cdecl instead of __thiscall"}},
        {"?f@X@@QAEXHPAD@Z", "?f@X@@QAEXJPBD@Z",
         {"argument 1: long instead of int", "argument 2: char const * instead of char *"}},
        {"?f@X@@QAEXH@Z", "?f@X@@QAEXHH@Z", {"arguments (int, int) instead of (int)"}},
        {"?f@X@@QAEXH@Z", "?f@X@@QAEXXZ", {"arguments (void) instead of (int)"}},
        {"?f@X@@QAEXH@Z", "?f@X@@UAEJH@Z",
         {"\"public: virtual\" instead of \"public:\"", "result long instead of void"}},
        {"?f@X@@QAEXH@Z", "?f@X@@QAEXH@Z", {}},
        {"?x@X@@2HA", "?f@X@@QAEXH@Z", {"a function, not data"}},
    };
    for (const Case& c : cases) {
        qorhost::MsvcName wanted, found;
        ASSERT_TRUE(qorhost::ReadMsvcName(c.pszWanted, &wanted)) << c.pszWanted;
        ASSERT_TRUE(qorhost::ReadMsvcName(c.pszFound, &found)) << c.pszFound;
        EXPECT_EQ(qorhost::SignatureDifferences(wanted.signature, found.signature), c.differences)
            << c.pszWanted << " / " << c.pszFound;
    }
}

TEST(MsvcNamesTest, RenamedClassesReadAsTheOtherLibrarysNames) {
    // What a name of the contract would be in a host whose classes live
    // in a namespace under other names: the same declaration as that
    // host's own decorated name (back-references counted differently).
    const qorhost::ClassRenames renames = {{"CQorString", "ns::CHostText"}, {"CQOR_INetClient", "ns::CHostClient"}};
    // In these pairs pszReadable holds the other library's decorated name, not a readable form.
    const NameCase pairs[] = {
        {"??0CQorString@@QAE@ABV0@@Z", "??0CHostText@ns@@QAE@ABV01@@Z"},
        {"?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIVCQorString@@@Z",
         "?QOR_WriteLogInfo@CHostClient@ns@@QAEHIVCHostText@2@@Z"},
    };
    for (const NameCase& p : pairs) {
        qorhost::MsvcName renamed, theirs;
        // The comparison is made on readable text because the decorated strings cannot match: one
        // class in no namespace is "V0@", while ns::CHostText needs two references, "V01@".
        ASSERT_TRUE(qorhost::ReadMsvcName(p.pszDecorated, &renamed, &renames));
        ASSERT_TRUE(qorhost::ReadMsvcName(p.pszReadable, &theirs));
        EXPECT_EQ(renamed.strReadable, theirs.strReadable);
    }
}

TEST(NetSdkOrdinalsTest, TableIsTheSimulatorsExportTable) {
    std::string def = SourceFile("sim/netsdk/netsdk.def");
    ASSERT_FALSE(def.empty());
    // For a line such as "NETSDK_Name@8 @12 NONAME", group 1 is the name without its "@8" suffix
    // and group 2 is the ordinal, 12. Only letters are accepted after NETSDK_.
    std::regex line(R"((NETSDK_[A-Za-z]+)@[0-9]+ @([0-9]+) NONAME)");
    std::size_t n = 0;
    for (std::sregex_iterator it(def.begin(), def.end(), line), end; it != end; ++it, ++n) {
        auto nOrdinal = static_cast<std::uint16_t>(std::stoi((*it)[2]));
        const NETSDK_ORDINAL* p = FindNetSdkOrdinal(nOrdinal);
        ASSERT_NE(p, nullptr) << "ordinal " << nOrdinal;
        EXPECT_EQ(p->pszName, (*it)[1].str());
    }
    // The loop shows that each export found is in the table; the equal count shows that the table
    // has no further rows. It also catches .def lines the expression did not match.
    EXPECT_EQ(n, std::size(kNetSdkOrdinals));
}

std::vector<unsigned char> FixtureBytes(const char* pszRelative) {
    // Binary mode matters on Windows, where text mode would change line ends and could stop at a
    // 0x1A byte.
    std::ifstream in(std::string(QOR_PE_FIXTURES) + "/" + pszRelative, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PeImageTest, ReadsTheFixturePluginsTables) {
    qorhost::PeImage image;
    std::string why;
    ASSERT_TRUE(image.Parse(FixtureBytes("plugin/QOR_RIVurAzivuz.dll"), &why)) << why;
    EXPECT_FALSE(image.Is64Bit());
    EXPECT_EQ(image.Machine(), 0x14C);
    const qorhost::PeImportedLibrary* pSdk = image.FindImports("NETSDK.DLL");
    ASSERT_NE(pSdk, nullptr);
    EXPECT_EQ(pSdk->imports.size(), std::size(kNetSdkOrdinals));
    for (const qorhost::PeImport& i : pSdk->imports) {
        EXPECT_TRUE(i.bByOrdinal);
        EXPECT_NE(FindNetSdkOrdinal(i.nOrdinal), nullptr) << i.nOrdinal;
    }
    const qorhost::PeImportedLibrary* pConfig = image.FindImports("qor_devconfig.dll");
    ASSERT_NE(pConfig, nullptr);
    ASSERT_EQ(pConfig->imports.size(), 1u);
    EXPECT_EQ(pConfig->imports[0].strName, "QOR_SetDevConfig");
    EXPECT_TRUE(image.ExportsName("QorFixture_UseHost"));

    qorhost::PeImage sdk;
    ASSERT_TRUE(sdk.Parse(FixtureBytes("missing-ordinal/netsdk.dll"), &why)) << why;
    EXPECT_TRUE(sdk.ExportsOrdinal(1));
    EXPECT_TRUE(sdk.ExportsOrdinal(119));
    // Ordinal 90 lies between two that exist, so an answer based on the range of ordinals alone
    // would be wrong here.
    EXPECT_FALSE(sdk.ExportsOrdinal(90));
}

TEST(PeImageTest, DamagedFilesGiveAnErrorOrTables) {
    std::vector<unsigned char> whole = FixtureBytes("plugin/QOR_RIVurAzivuz.dll");
    ASSERT_GT(whole.size(), 1024u);
    std::size_t nRefused = 0;
    // Lengths below 1024, where the headers start, are tried one by one, from the empty file on;
    // after that each seventh length is enough. A shortened file may still parse, so only a
    // refusal has to give a reason.
    for (std::size_t n = 0; n < whole.size(); n += (n < 1024 ? 1 : 7)) {
        qorhost::PeImage image;
        std::string why;
        std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        if (!image.Parse(part, &why)) {
            EXPECT_FALSE(why.empty());
            ++nRefused;
        }
        // This is called after a refused Parse as well, so FileVersion must cope with an image
        // that holds no complete tables.
        qorhost::PeFileVersion version;
        image.FileVersion(&version);
    }
    EXPECT_GT(nRefused, 0u);
    // Every byte of the headers and tables set to values that point far
    // away; the reader must stay inside the file.
    for (std::size_t i = 0; i < whole.size(); i += 3) {
        // As the top byte of a 32-bit offset, 0x7F points about two gigabytes away and 0xFF turns
        // negative if read as signed, while 0x00 empties counts and sizes.
        for (unsigned char v : {0x00, 0x7F, 0xFF}) {
            // A fresh copy keeps the damage to one byte per run. The whole module is copied for
            // each value, so the time grows with the square of the fixture's size.
            std::vector<unsigned char> bad = whole;
            bad[i] = v;
            qorhost::PeImage image;
            std::string why;
            if (!image.Parse(bad, &why)) {
                EXPECT_FALSE(why.empty());
            }
            qorhost::PeFileVersion version;
            image.FileVersion(&version);
        }
    }
}

// ---- modules built byte by byte --------------------------------------------------

// A 32-bit PE image with the sections and tables a test places: enough of
// the format for the reader (headers, section table, import and export
// directories), nothing else.
class PeBuilder {
public:
    struct Section {
        std::uint32_t nAddress, nVirtualSize;
        std::vector<unsigned char> raw;
    };
    // Sections in order of address; returns its index.
    std::size_t AddSection(std::uint32_t nAddress, std::uint32_t nVirtualSize, std::size_t nRawSize) {
        m_sections.push_back({nAddress, nVirtualSize, std::vector<unsigned char>(nRawSize, 0)});
        return m_sections.size() - 1;
    }
    // Bytes at an address inside a section's raw data.
    void Put(std::uint32_t nRva, const std::vector<unsigned char>& bytes) {
        for (Section& s : m_sections)
            if (nRva >= s.nAddress && nRva - s.nAddress + bytes.size() <= s.raw.size()) {
                std::copy(bytes.begin(), bytes.end(), s.raw.begin() + (nRva - s.nAddress));
                return;
            }
        ADD_FAILURE() << "no raw data at " << nRva;
    }
    void Put32(std::uint32_t nRva, std::uint32_t v) { Put(nRva, {Byte(v, 0), Byte(v, 1), Byte(v, 2), Byte(v, 3)}); }
    void Put16(std::uint32_t nRva, std::uint16_t v) { Put(nRva, {Byte(v, 0), Byte(v, 1)}); }
    void PutText(std::uint32_t nRva, const std::string& s) {
        std::vector<unsigned char> b(s.begin(), s.end());
        b.push_back(0);
        Put(nRva, b);
    }
    // An import descriptor at nRva (and its terminator after it): the
    // library's name and its thunks (ordinals or name entries) where given.
    void ImportDescriptor(std::uint32_t nRva, std::uint32_t nThunks, std::uint32_t nNameRva) {
        Put32(nRva, nThunks);
        Put32(nRva + 12, nNameRva);
        Put32(nRva + 16, nThunks);
    }
    void Directory(int nIndex, std::uint32_t nRva, std::uint32_t nSize) { m_dirs[nIndex] = {nRva, nSize}; }

    std::vector<unsigned char> Bytes() const {
        const std::uint32_t nPe = 0x40, nOptional = nPe + 24, nTable = nOptional + 224;
        std::uint32_t nRaw = (nTable + 40 * static_cast<std::uint32_t>(m_sections.size()) + 0x1FF) & ~0x1FFu;
        std::vector<unsigned char> b(nRaw, 0);
        b[0] = 'M';
        b[1] = 'Z';
        Set32(&b, 0x3C, nPe);
        b[nPe] = 'P';
        b[nPe + 1] = 'E';
        Set16(&b, nPe + 4, 0x14C);
        Set16(&b, nPe + 6, static_cast<std::uint16_t>(m_sections.size()));
        Set16(&b, nPe + 20, 224);
        Set16(&b, nOptional, 0x10B);
        Set32(&b, nOptional + 92, 16);
        for (const auto& [nIndex, dir] : m_dirs) {
            Set32(&b, nOptional + 96 + 8 * nIndex, dir.first);
            Set32(&b, nOptional + 100 + 8 * nIndex, dir.second);
        }
        for (std::size_t i = 0; i < m_sections.size(); ++i) {
            const Section& s = m_sections[i];
            std::uint32_t at = nTable + 40 * static_cast<std::uint32_t>(i);
            Set32(&b, at + 8, s.nVirtualSize);
            Set32(&b, at + 12, s.nAddress);
            Set32(&b, at + 16, static_cast<std::uint32_t>(s.raw.size()));
            Set32(&b, at + 20, static_cast<std::uint32_t>(b.size()));
            b.insert(b.end(), s.raw.begin(), s.raw.end());
        }
        return b;
    }

private:
    static unsigned char Byte(std::uint32_t v, int n) { return static_cast<unsigned char>(v >> (8 * n)); }
    static void Set16(std::vector<unsigned char>* p, std::size_t at, std::uint16_t v) {
        (*p)[at] = Byte(v, 0);
        (*p)[at + 1] = Byte(v, 1);
    }
    static void Set32(std::vector<unsigned char>* p, std::size_t at, std::uint32_t v) {
        for (int n = 0; n < 4; ++n) (*p)[at + static_cast<std::size_t>(n)] = Byte(v, n);
    }
    std::vector<Section> m_sections;
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> m_dirs;
};

constexpr int kExportDir = 0, kImportDir = 1;

// A plug-in that imports these ordinals from netsdk.dll, and a netsdk.dll
// that exports the ordinals from nBase on (nCount of them).
std::vector<unsigned char> ImportingOrdinals(const std::vector<std::uint16_t>& ordinals) {
    PeBuilder pe;
    pe.AddSection(0x1000, 0x1000, 0x400);
    pe.ImportDescriptor(0x1000, 0x1100, 0x1080);
    pe.PutText(0x1080, "netsdk.dll");
    for (std::size_t i = 0; i < ordinals.size(); ++i)
        pe.Put32(0x1100 + 4 * static_cast<std::uint32_t>(i), 0x80000000u | ordinals[i]);
    pe.Directory(kImportDir, 0x1000, 40);
    return pe.Bytes();
}

std::vector<unsigned char> ExportingOrdinals(std::uint16_t nBase, std::uint32_t nCount) {
    PeBuilder pe;
    pe.AddSection(0x1000, 0x2000, 0x1000);
    pe.Put32(0x1000 + 12, 0x1040);
    pe.PutText(0x1040, "netsdk.dll");
    pe.Put32(0x1000 + 16, nBase);
    pe.Put32(0x1000 + 20, nCount);
    pe.Put32(0x1000 + 28, 0x1100);
    for (std::uint32_t i = 0; i < nCount; ++i) pe.Put32(0x1100 + 4 * i, 0x1800);  // every export at one stub
    pe.Directory(kExportDir, 0x1000, 40);
    return pe.Bytes();
}

std::string WriteTemp(const std::string& strName, const std::vector<unsigned char>& bytes) {
    std::string path = ::testing::TempDir() + strName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Ordinals are 16-bit: above 255 they keep their whole value, in the
// import table, the export table and the report, and none of them is taken
// for an SDK operation whose ordinal shares its low byte (261 is not 5,
// NETSDK_Login; 346 is not 90, NETSDK_GetLastError).
TEST(PeImageTest, OrdinalsAbove255KeepTheirWholeValue) {
    const std::vector<std::uint16_t> wanted = {5, 255, 256, 261, 300, 346, 65535};
    qorhost::PeImage plugin;
    std::string why;
    ASSERT_TRUE(plugin.Parse(ImportingOrdinals(wanted), &why)) << why;
    const qorhost::PeImportedLibrary* pSdk = plugin.FindImports("netsdk.dll");
    ASSERT_NE(pSdk, nullptr);
    std::vector<std::uint16_t> got;
    for (const qorhost::PeImport& i : pSdk->imports) got.push_back(i.nOrdinal);
    EXPECT_EQ(got, wanted);

    qorhost::PeImage sdk;
    ASSERT_TRUE(sdk.Parse(ExportingOrdinals(250, 60), &why)) << why;
    for (std::uint16_t n : {250, 256, 261, 300, 309}) EXPECT_TRUE(sdk.ExportsOrdinal(n)) << n;
    for (std::uint16_t n : {5, 54, 249, 310, 346, 65535}) EXPECT_FALSE(sdk.ExportsOrdinal(n)) << n;

    qorhost::ImportReport report;
    ASSERT_TRUE(qorhost::CheckImports(WriteTemp("ordinals-plugin.dll", ImportingOrdinals(wanted)),
                                      {WriteTemp("netsdk.dll", ExportingOrdinals(250, 60))}, false, &report, &why))
        << why;
    std::string text = qorhost::ImportReportText(report);
    for (const char* line : {"\n  missing  ordinal 5    NETSDK_Login (login)\n", "\n  ok       ordinal 255  \n",
                             "\n  ok       ordinal 256  \n", "\n  ok       ordinal 261  \n", "\n  ok       ordinal 300  \n",
                             "\n  missing  ordinal 346  \n", "\n  missing  ordinal 65535 \n", "\n  4 of 7 ordinals present\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(report.nStatus, 1);
}

// A section whose virtual size exceeds its raw data is zero-filled in
// memory past the raw data; the file has the next section's bytes there.
// A table that lies in (or runs into) that tail is damage, and the reader
// refuses it rather than read the next section's bytes in its place.
TEST(PeImageTest, TablesInASectionsZeroFilledTailAreRefused) {
    struct Case {
        const char* pszWhat;
        int nDirectory;
        std::uint32_t nRva;
        const char* pszError;
    };
    const Case cases[] = {
        {"the import directory in the tail", kImportDir, 0x1200, "damaged import directory"},
        {"the import directory running into the tail", kImportDir, 0x11F8, "damaged import directory"},
        {"the export directory in the tail", kExportDir, 0x1300, "damaged export directory"},
        // The last field read (the descriptor's import address table, the
        // export directory's ordinal table) straddles the raw data's end:
        // two bytes of it would come from the next section.
        {"the import directory's last field across the raw end", kImportDir, 0x11EE, "damaged import directory"},
        {"the export directory's last field across the raw end", kExportDir, 0x11DA, "damaged export directory"},
    };
    for (const Case& c : cases) {
        PeBuilder pe;
        pe.AddSection(0x1000, 0x1000, 0x200);  // 0x1200 to 0x2000 is zero-filled
        pe.AddSection(0x2000, 0x1000, 0x400);
        // In the file, right after the first section's raw data: a table
        // that looks whole, which a reader going by file offsets alone
        // would take for the one at 0x1200 (and at 0x1300).
        pe.ImportDescriptor(0x2000, 0x2100, 0x2080);
        pe.PutText(0x2080, "netsdk.dll");
        pe.Put32(0x2100, 0x80000005u);
        pe.Put32(0x2100 + 12, 0x2080);
        pe.Put32(0x2100 + 16, 1);
        pe.Put32(0x2100 + 20, 1);
        pe.Put32(0x2100 + 28, 0x2200);
        pe.Put32(0x2200, 0x2300);
        pe.Directory(c.nDirectory, c.nRva, 40);
        qorhost::PeImage image;
        std::string why;
        EXPECT_FALSE(image.Parse(pe.Bytes(), &why)) << c.pszWhat << ": read " << image.Imports().size()
                                                    << " libraries, " << image.Exports().size() << " exports";
        EXPECT_EQ(why, c.pszError) << c.pszWhat;
    }
    // The same tables inside the raw data are read.
    PeBuilder pe;
    pe.AddSection(0x1000, 0x1000, 0x200);
    pe.ImportDescriptor(0x1000, 0x1100, 0x1080);
    pe.PutText(0x1080, "netsdk.dll");
    pe.Put32(0x1100, 0x80000005u);
    pe.Directory(kImportDir, 0x1000, 40);
    qorhost::PeImage image;
    std::string why;
    ASSERT_TRUE(image.Parse(pe.Bytes(), &why)) << why;
    ASSERT_EQ(image.Imports().size(), 1u);
    EXPECT_EQ(image.Imports()[0].imports.at(0).nOrdinal, 5);
}

}  // namespace
