// Host records for the frame tests, filled the way a host fills them, with a
// value of its own in every field and every stretch the plug-in does not
// interpret, so that any write by a slot that should touch nothing shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <qor/QOR_NetClient.h>

#include "test_support.h"

namespace qortest {

template <typename Record>
std::vector<unsigned char> BytesOf(const Record& rec) {
    std::vector<unsigned char> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &rec, sizeof(Record));
    return bytes;
}

// Texts with blanks around them: a device login would trim them in place,
// which the pointer bytes alone would not reveal.
struct HostLiveRecord {
    QOR_REALPLAY rec{};
    explicit HostLiveRecord(int nMode, int nPtzMode = 0) {
        rec.strDvrIP = " 10.200.1.2 ";
        rec.nDvrPort = 8000;
        rec.strDvrUserName = " admin ";
        rec.strDvrPassWord = " secret ";
        rec.strDvrExtra = " extra ";
        std::memset(rec.byReserved1, 0x51, sizeof rec.byReserved1);
        rec.nDvrChannel = 3;
        rec.nChannelType = 1;
        rec.nSendMode = 2;
        std::memset(rec.byReserved2, 0x52, sizeof rec.byReserved2);
        rec.szMediaServerIP = "127.0.0.1";
        rec.wMediaServerPort = 1;  // nothing listens there
        std::memset(rec.byReserved3, 0x53, sizeof rec.byReserved3);
        rec.hWnd = reinterpret_cast<QOR_HWND>(static_cast<std::uintptr_t>(0x4321));
        std::memset(rec.byReserved4, 0x54, sizeof rec.byReserved4);
        rec.lLoginHandle = 17;
        std::memset(rec.byReserved5, 0x55, sizeof rec.byReserved5);
        rec.lPlayHandle = 23;
        std::memset(rec.byReserved6, 0x56, sizeof rec.byReserved6);
        rec.lTalkHandle = 29;
        std::memset(rec.byReserved7, 0x57, sizeof rec.byReserved7);
        rec.nLinkIndex = 5;
        rec.nMode = nMode;
        rec.nPtzMode = nPtzMode;
        m_before = BytesOf(rec);
    }
    // Every byte as it was, and every text as the host wrote it.
    void ExpectUnchanged(const std::string& context) const {
        EXPECT_EQ(BytesOf(rec), m_before) << context << ": the record's bytes changed";
        EXPECT_STREQ(rec.strDvrIP.GetString(), " 10.200.1.2 ") << context;
        EXPECT_STREQ(rec.strDvrUserName.GetString(), " admin ") << context;
        EXPECT_STREQ(rec.strDvrPassWord.GetString(), " secret ") << context;
        EXPECT_STREQ(rec.strDvrExtra.GetString(), " extra ") << context;
    }

private:
    std::vector<unsigned char> m_before;
};

struct HostFileRecord {
    QOR_FILEPLAY rec{};
    HostFileRecord(int nSourceType, int nMode) {
        rec.strDvrIP = " 10.200.3.4 ";
        rec.nDvrPort = 8000;
        rec.strDvrUserName = " admin ";
        rec.strDvrPassWord = " secret ";
        rec.strDvrExtra = " extra ";
        rec.nDvrChannel = 2;
        rec.nQueryType = 1;
        std::memset(rec.byReserved1, 0x61, sizeof rec.byReserved1);
        rec.szStoreServerIP = "127.0.0.1";
        rec.wStoreServerPort = 1;  // nothing listens there
        std::memset(rec.byReserved2, 0x62, sizeof rec.byReserved2);
        rec.hWnd = reinterpret_cast<QOR_HWND>(static_cast<std::uintptr_t>(0x8765));
        rec.lLoginHandle = 41;
        std::memset(rec.byReserved3, 0x63, sizeof rec.byReserved3);
        rec.szFileName = "7";
        rec.lPlayHandle = 43;
        std::memset(rec.byReserved4, 0x64, sizeof rec.byReserved4);
        rec.szDownLoadFileName = "7";
        rec.szSaveFileName = "frame-test-download.bin";
        std::memset(rec.byReserved5, 0x65, sizeof rec.byReserved5);
        rec.lDownloadHandle = 47;
        rec.nPlayPort = 6;
        rec.nMode = nMode;
        rec.nSourceType = nSourceType;
        rec.szStartTime = "2008-9-8-7-5-3";
        rec.szEndTime = "2008-9-8-9-0-0";
        m_before = BytesOf(rec);
    }
    void ExpectUnchanged(const std::string& context) const {
        EXPECT_EQ(BytesOf(rec), m_before) << context << ": the record's bytes changed";
        EXPECT_STREQ(rec.strDvrIP.GetString(), " 10.200.3.4 ") << context;
        EXPECT_STREQ(rec.strDvrUserName.GetString(), " admin ") << context;
        EXPECT_STREQ(rec.strDvrPassWord.GetString(), " secret ") << context;
        EXPECT_STREQ(rec.strDvrExtra.GetString(), " extra ") << context;
    }

private:
    std::vector<unsigned char> m_before;
};

// Neither SDK was called.
inline void ExpectNoSdkCall(const std::string& context) {
    EXPECT_EQ(NetJournal(), std::vector<std::string>{}) << context;
    EXPECT_EQ(PlayJournal(), std::vector<std::string>{}) << context;
}

}  // namespace qortest
