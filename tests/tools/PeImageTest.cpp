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

// Expected forms as Microsoft's undname (and LLVM's llvm-undname) print them.
const NameCase kNames[] = {
    {"??0CQorString@@QAE@XZ", "public: __thiscall CQorString::CQorString(void)"},
    {"??0CQorString@@QAE@PBDH@Z", "public: __thiscall CQorString::CQorString(char const *, int)"},
    {"??0CQorString@@QAE@ABV0@@Z", "public: __thiscall CQorString::CQorString(class CQorString const &)"},
    {"??1CQorString@@QAE@XZ", "public: __thiscall CQorString::~CQorString(void)"},
    {"??4CQorString@@QAEAAV0@ABV0@@Z",
     "public: class CQorString & __thiscall CQorString::operator=(class CQorString const &)"},
    {"?TrimRight@CQorString@@QAEAAV1@XZ", "public: class CQorString & __thiscall CQorString::TrimRight(void)"},
    {"?Format@CQorString@@QAAXPBDZZ", "public: void __cdecl CQorString::Format(char const *, ...)"},
    {"??8CQorString@@QBE_NPBD@Z", "public: bool __thiscall CQorString::operator==(char const *) const"},
    {"??BCQorString@@QBEPBDXZ", "public: char const * __thiscall CQorString::operator char const *(void) const"},
    {"?QOR_WriteLogInfo@CQOR_INetClient@@QAEHIVCQorString@@@Z",
     "public: int __thiscall CQOR_INetClient::QOR_WriteLogInfo(unsigned int, class CQorString)"},
    {"?QOR_CreateInstance@CQOR_INetClient@@UBEPAV1@XZ",
     "public: virtual class CQOR_INetClient * __thiscall CQOR_INetClient::QOR_CreateInstance(void) const"},
    {"?QOR_GetPluginInfo@CQOR_INetClient@@UBEPAUPLUGIN_INFO@@XZ",
     "public: virtual struct PLUGIN_INFO * __thiscall CQOR_INetClient::QOR_GetPluginInfo(void) const"},
    {"?QOR_GetLastError@CQOR_INetClient@@UAEFXZ", "public: virtual short __thiscall CQOR_INetClient::QOR_GetLastError(void)"},
    {"?QOR_WriteLogInfo@CHostClient@ns@@QAEHIVCHostText@2@@Z",
     "public: int __thiscall ns::CHostClient::QOR_WriteLogInfo(unsigned int, class ns::CHostText)"},
    {"??0CHostText@ns@@QAE@ABV01@@Z", "public: __thiscall ns::CHostText::CHostText(class ns::CHostText const &)"},
    {"?QOR_GetVideoPara@CQOR_IRIVurAzivuz@@UAEHPAUQOR_REALPLAY@@PAH111@Z",
     "public: virtual int __thiscall CQOR_IRIVurAzivuz::QOR_GetVideoPara(struct QOR_REALPLAY *, int *, int *, int *, "
     "int *)"},
    {"?QOR_RealPlayStart@CQOR_IRIVurAzivuz@@UAEHPAUQOR_REALPLAY@@P6AXKPAEKH@Z@Z",
     "public: virtual int __thiscall CQOR_IRIVurAzivuz::QOR_RealPlayStart(struct QOR_REALPLAY *, void (__cdecl *)(unsigned "
     "long, unsigned char *, unsigned long, int))"},
    {"?m_pfnCaptureImageCallBack@CQOR_IRIVurAzivuz@@2P6AXPAUQOR_REALPLAY@@PADJJJJJJ@ZA",
     "public: static void (__cdecl *CQOR_IRIVurAzivuz::m_pfnCaptureImageCallBack)(struct QOR_REALPLAY *, char *, long, "
     "long, long, long, long, long)"},
    {"?m_pfnDecryptCallBack@CQOR_IRIVurAzivuz@@2P6AHHPAEHPAPAEPAHH@ZA",
     "public: static int (__cdecl *CQOR_IRIVurAzivuz::m_pfnDecryptCallBack)(int, unsigned char *, int, unsigned char **, "
     "int *, int)"},
    {"??_7CQOR_IRIVurAzivuz@@6B@", "const CQOR_IRIVurAzivuz::`vftable'"},
    {"??2@YAPAXI@Z", "void * __cdecl operator new(unsigned int)"},
    {"??3@YAXPAX@Z", "void __cdecl operator delete(void *)"},
    {"?x@@3QBDB", "char const *const x"},
    {"?f@?$vector@H@std@@QAEXH@Z", "public: void __thiscall std::vector<int>::f(int)"},
};

TEST(MsvcNamesTest, ReadsDecoratedNamesAsMicrosoftsToolsPrintThem) {
    for (const NameCase& c : kNames) {
        qorhost::MsvcName name;
        ASSERT_TRUE(qorhost::ReadMsvcName(c.pszDecorated, &name)) << c.pszDecorated;
        EXPECT_EQ(name.strReadable, c.pszReadable) << c.pszDecorated;
    }
}

TEST(MsvcNamesTest, LeavesPlainAndUnreadableNamesAlone) {
    for (const char* psz : {"QOR_SetDevConfig", "free", "?", "??0CQorString@@QAE@XZextra", "?GetLength@CQorString@@QBEH",
                            "??0CQorString@@QAE@ABV5@@Z", "?a@@3HX"}) {
        qorhost::MsvcName name;
        EXPECT_FALSE(qorhost::ReadMsvcName(psz, &name)) << psz;
        EXPECT_EQ(qorhost::ReadableMsvcName(psz), psz);
    }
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

std::string SourceFile(const char* pszRelative) {
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/" + pszRelative);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
