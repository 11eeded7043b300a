// The device SDK's error codes reach the host's log as the Chinese texts of
// the SDK's table, in GBK; codes without a text end the entry at its colon.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "device/device.h"
#include "device_test_util.h"
#include "plugin/plugin_testing.h"
#include "sdk/netsdk_api.h"

namespace {

using devtest::Gbk;

struct CodeText {
    std::uint32_t nCode;
    const char* pszUtf8;  // empty: no text
};

// The SDK's documented codes, and unlisted neighbours of them.
const CodeText kCodes[] = {
    {0x00000000, "没有错误"},
    {0xFFFFFFFF, "未知错误"},
    {0x80000001, "Windows系统出错"},
    {0x80000002, "网络错误，可能是因为网络超时"},
    {0x80000003, "设备协议不匹配"},
    {0x80000004, "句柄无效"},
    {0x80000005, "打开通道失败"},
    {0x80000006, "关闭通道失败"},
    {0x80000007, "用户参数不合法"},
    {0x80000008, "SDK初始化出错"},
    {0x80000009, "SDK清理出错"},
    {0x8000000A, "申请render资源出错"},
    {0x8000000B, "打开解码库出错"},
    {0x8000000C, "关闭解码库出错"},
    {0x8000000D, "多画面预览中检测到通道数为0"},
    {0x8000000E, "录音库初始化失败"},
    {0x8000000F, "录音库未经初始化"},
    {0x80000010, "发送音频数据出错"},
    {0x80000011, "实时数据已经处于保存状态"},
    {0x80000012, "未保存实时数据"},
    {0x80000013, "打开文件出错"},
    {0x80000014, "启动云台控制定时器失败"},
    {0x80000015, "对返回数据的校验出错"},
    {0x80000016, "没有足够的缓存"},
    {0x80000017, "当前SDK未支持该功能"},
    {0x80000018, "查询不到录象"},
    {0x8000001B, "未发现语音通道"},
    {0x8000001C, "该通道未打开音频"},
    {0x8000001D, "客户端SDK未经初始化"},
    {0x8000001E, "下载已结束"},
    {0x80000064, "密码不正确"},
    {0x80000065, "帐户不存在"},
    {0x80000066, "等待登录返回超时"},
    {0x80000067, "帐号已登录"},
    {0x80000068, "帐号已被锁定"},
    {0x80000069, "帐号已被列为黑名单"},
    {0x8000006A, "资源不足，系统忙"},
    {0x8000006B, "连接主机失败"},
    {0x8000006C, "网络连接失败"},
    {0x80000078, "Render库打开音频出错"},
    {0x80000079, "Render库关闭音频出错"},
    {0x8000007A, "Render库控制音量出错"},
    {0x8000007B, "Render库设置画面参数出错"},
    {0x8000007C, "Render库暂停播放出错"},
    {0x8000007D, "Render库抓图出错"},
    {0x8000007E, "Render库步进出错"},
    {0x8000007F, "Render库设置帧率出错"},
    {0x800003E7, "暂时无法设置"},
    {0x800003E8, "配置数据不合法"},
    // No text: between, above and below the listed codes.
    {0x00000001, ""},
    {0x7FFFFFFF, ""},
    {0x80000000, ""},
    {0x80000019, ""},
    {0x8000001A, ""},
    {0x8000001F, ""},
    {0x80000063, ""},
    {0x8000006D, ""},
    {0x80000077, ""},
    {0x80000080, ""},
    {0x800003E6, ""},
    {0x800003E9, ""},
    {0xFFFFFFFE, ""},
};

std::string Hex(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(n));
    return buf;
}

// The plug-in's table holds exactly the 49 codes listed here: none missing,
// none added anywhere in the 32-bit range.
TEST(ErrorText, TheSdkDocuments49Codes) {
    std::set<std::uint32_t> listed;
    for (const auto& c : kCodes)
        if (*c.pszUtf8 != '\0') listed.insert(c.nCode);
    ASSERT_EQ(listed.size(), 49u) << "the test's own table";
    const std::vector<QOR_ULONG> codes = QOR_DvrErrorCodes();
    EXPECT_EQ(std::set<std::uint32_t>(codes.begin(), codes.end()), listed);
    EXPECT_EQ(codes.size(), 49u) << "a code twice";
}

TEST(ErrorText, FullWidthCommaIsGbkA3AC) {
    // The converter the tests rely on gives the code page's bytes.
    EXPECT_EQ(Gbk("，"), "\xA3\xAC");
    EXPECT_NE(std::string(QOR_DvrErrorTextOf(0x80000002)).find("\xA3\xAC"), std::string::npos);
    EXPECT_NE(std::string(QOR_DvrErrorTextOf(0x8000006A)).find("\xA3\xAC"), std::string::npos);
}

TEST(ErrorText, EachCodeHasItsGbkText) {
    for (const auto& c : kCodes) EXPECT_EQ(QOR_DvrErrorTextOf(c.nCode), Gbk(c.pszUtf8)) << Hex(c.nCode);
}

TEST(ErrorText, UsesTheLastErrorOfTheCallingThread) {
    // The code is the SDK's last error after a failing call on this thread.
    for (const auto& c : kCodes) {
        SimNet_FailNext("NETSDK_Init", c.nCode);
        ASSERT_EQ(NETSDK_Init(0, 0), 0);
        CQorString strText = QOR_GetDvrErrorText();
        EXPECT_EQ(std::string(strText.GetString(), static_cast<std::size_t>(strText.GetLength())), Gbk(c.pszUtf8))
            << Hex(c.nCode);
    }
}

class ErrorTextLogTest : public devtest::DeviceTest {};

TEST_F(ErrorTextLogTest, RefusedLoginLogsTheCodesText) {
    // Through the interface: each refusal ends the 1005 entry with the text
    // of the code the device gave, or with the colon when it has none.
    for (const auto& c : kCodes) {
        m_log.Clear();
        SimNet_FailNext("NETSDK_Login", c.nCode);
        QOR_REALPLAY record = RecordFor(AddDevice());
        ASSERT_EQ(Plugin()->QOR_RealPlayLogin(&record), 0) << Hex(c.nCode);
        EXPECT_EQ(m_log.TextsOf(1005), std::vector<std::string>{"Dvr Login error[NETSDK_Login()]:" + Gbk(c.pszUtf8)})
            << Hex(c.nCode);
    }
}

}  // namespace
