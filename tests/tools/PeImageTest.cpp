// qor-host's reading of Windows modules: Microsoft's decorated names read
// back as Microsoft's tools print them, class renames, the device SDK's
// ordinal table against the simulator's export table, and the PE reader on
// damaged files (every truncation and many corrupted bytes of a real
// module must give an answer or an error, never a read outside the file).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "modules/msvc_names.h"
#include "modules/pe_image.h"
#include "sdk/netsdk_ordinals.h"

namespace {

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
    EXPECT_EQ(name.mentioned, (std::vector<std::string>{"ns::CHostClient", "ns::CHostText"}));
    ASSERT_TRUE(qorhost::ReadMsvcName("??1CQorString@@QAE@XZ", &name));
    EXPECT_EQ(name.strClass, "CQorString");
    EXPECT_EQ(name.strMember, "~CQorString");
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
    const NameCase pairs[] = {
        {"??0CQorString@@QAE@ABV0@@Z", "??0CHostText@ns@@QAE@ABV01@@Z"},
        {"?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIVCQorString@@@Z",
         "?QOR_WriteLogInfo@CHostClient@ns@@QAEHIVCHostText@2@@Z"},
    };
    for (const NameCase& p : pairs) {
        qorhost::MsvcName renamed, theirs;
        ASSERT_TRUE(qorhost::ReadMsvcName(p.pszDecorated, &renamed, &renames));
        ASSERT_TRUE(qorhost::ReadMsvcName(p.pszReadable, &theirs));
        EXPECT_EQ(renamed.strReadable, theirs.strReadable);
    }
}

TEST(NetSdkOrdinalsTest, TableIsTheSimulatorsExportTable) {
    std::string def = SourceFile("sim/netsdk/netsdk.def");
    ASSERT_FALSE(def.empty());
    std::regex line(R"((NETSDK_[A-Za-z]+)@[0-9]+ @([0-9]+) NONAME)");
    std::size_t n = 0;
    for (std::sregex_iterator it(def.begin(), def.end(), line), end; it != end; ++it, ++n) {
        auto nOrdinal = static_cast<std::uint16_t>(std::stoi((*it)[2]));
        const NETSDK_ORDINAL* p = FindNetSdkOrdinal(nOrdinal);
        ASSERT_NE(p, nullptr) << "ordinal " << nOrdinal;
        EXPECT_EQ(p->pszName, (*it)[1].str());
    }
    EXPECT_EQ(n, std::size(kNetSdkOrdinals));
}

std::vector<unsigned char> FixtureBytes(const char* pszRelative) {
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
    EXPECT_FALSE(sdk.ExportsOrdinal(90));
}

TEST(PeImageTest, DamagedFilesGiveAnErrorOrTables) {
    std::vector<unsigned char> whole = FixtureBytes("plugin/QOR_RIVurAzivuz.dll");
    ASSERT_GT(whole.size(), 1024u);
    std::size_t nRefused = 0;
    for (std::size_t n = 0; n < whole.size(); n += (n < 1024 ? 1 : 7)) {
        qorhost::PeImage image;
        std::string why;
        std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        if (!image.Parse(part, &why)) {
            EXPECT_FALSE(why.empty());
            ++nRefused;
        }
        qorhost::PeFileVersion version;
        image.FileVersion(&version);
    }
    EXPECT_GT(nRefused, 0u);
    // Every byte of the headers and tables set to values that point far
    // away; the reader must stay inside the file.
    for (std::size_t i = 0; i < whole.size(); i += 3) {
        for (unsigned char v : {0x00, 0x7F, 0xFF}) {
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

}  // namespace
