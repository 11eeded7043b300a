// The text conversions qor-host shows the plug-in's GBK log texts with, and
// takes command-line texts in: iconv on Linux, the system's code page 936
// tables on Windows (Wine), with the same answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host_platform/console.h"

namespace {

struct GbkCase {
    const char* pszName;
    std::string strGbk;
    std::string strUtf8;
};

TEST(ConsoleText, GbkBecomesUtf8AndBadBytesBecomeReplacementCharacters) {
    const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    const GbkCase cases[] = {
        {"ASCII", "Dvr Login error[NETSDK_Login()]:", "Dvr Login error[NETSDK_Login()]:"},
        {"empty", "", ""},
        // 密码不正确 (wrong password), as GBK bytes
        {"Chinese", "\xC3\xDC\xC2\xEB\xB2\xBB\xD5\xFD\xC8\xB7", "密码不正确"},
        // the full-width comma and colon of the relay texts
        {"full-width", "\xA3\xAC\xA3\xBA", "，："},
        {"lone lead byte at the end", "ok\xC3", "ok" + kReplacement},
        // A lead byte takes the next byte as its trail only from 0x40 on
        // ("\xC3x" is one character), so before "!" it stands alone.
        {"lead byte without a trail", "\xC3!", kReplacement + "!"},
        {"no character at all", "\xFF", kReplacement},
    };
    for (const GbkCase& c : cases) EXPECT_EQ(qor::platform::GbkToUtf8(c.strGbk), c.strUtf8) << c.pszName;
}

TEST(ConsoleText, Utf8BecomesGbkOrIsRefused) {
    std::string gbk = "unchanged";
    ASSERT_TRUE(qor::platform::Utf8ToGbk("前门 08:00", &gbk));
    EXPECT_EQ(gbk, "\xC7\xB0\xC3\xC5 08:00");  // 前门 08:00
    EXPECT_EQ(qor::platform::GbkToUtf8(gbk), "前门 08:00");

    gbk = "unchanged";
    EXPECT_FALSE(qor::platform::Utf8ToGbk("\xC3\x28", &gbk)) << "no UTF-8";
    EXPECT_FALSE(qor::platform::Utf8ToGbk("\xF0\x9F\x98\x80", &gbk)) << "U+1F600 has no GBK form";
    EXPECT_EQ(gbk, "unchanged");
}

// Every sockets error a user meets has the system's text, or ours where the
// system has none (Wine's message tables lack the Winsock ones): never a
// bare number.
TEST(ConsoleText, SocketErrorsHaveTheirText) {
#ifdef _WIN32
    const int kCodes[] = {10004, 10013, 10022, 10035, 10038, 10048, 10049, 10050, 10051, 10053,
                          10054, 10055, 10056, 10057, 10060, 10061, 10064, 10065, 10093};
#else
    const int kCodes[] = {EADDRINUSE, ETIMEDOUT, ECONNREFUSED, ECONNRESET, EHOSTUNREACH, ENETUNREACH, EACCES};
#endif
    for (int nCode : kCodes) {
        std::string text = qor::platform::SocketErrorText(nCode);
        EXPECT_FALSE(text.empty()) << nCode;
        EXPECT_EQ(text.find(std::to_string(nCode)), std::string::npos) << nCode << ": " << text;
    }
#ifdef _WIN32
    EXPECT_NE(qor::platform::SocketErrorText(10048).find("in use"), std::string::npos)
        << qor::platform::SocketErrorText(10048);
    EXPECT_NE(qor::platform::SocketErrorText(10060).find("timed out"), std::string::npos)
        << qor::platform::SocketErrorText(10060);
#endif
}

}  // namespace
