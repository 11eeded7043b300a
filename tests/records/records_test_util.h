// What the recorded-file tests share: a fixture with simulated devices of
// their own, recordings on them, file-road records, and the clocks of both
// simulated SDKs stopped so that a test moves playbacks and downloads itself.
//
// The record cache and the position tables are module-wide and live for the
// whole test process, so every test lists file numbers of its own
// (UniqueFileNumber) and plays on a slot of its own where an earlier
// position would show (UniquePlaySlot).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "netsdk/netsdk_records_control.h"
#include "playsdk/playsdk_file_control.h"
#include "plugin/plugin_testing.h"
#include "records/records.h"
#include "test_support.h"

namespace rectest {

// GBK bytes of a UTF-8 text, by the system's converter (device tests' helper).
std::string Gbk(const char* pszUtf8);

struct TestDevice {
    std::string strIP;
    int nPort;
    std::string strUser;
    std::string strPassword;
};

struct Time6 {
    std::int32_t a[6];  // year, month, day, hour, minute, second
};

class RecordsTest : public qortest::PluginTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static TestDevice AddDevice(const char* pszUser = "admin", const char* pszPassword = "secret", int nChannels = 4);
    // A recording on a device; the test fails if the simulator refuses it.
    static SIMNET_RECORDING AddRecording(const TestDevice& device, int nChannel, std::int32_t nFileNumber,
                                         Time6 start, Time6 end, std::int32_t nFileLength = 1024,
                                         std::uint32_t nFrames = 0, std::uint32_t nFrameBytes = 0);
    // A device-road record for the device's channel over a span that holds
    // every recording these tests add (years 2000 to 2099).
    static QOR_FILEPLAY RecordFor(const TestDevice& device, int nChannel = 0);
    // A file number no other test in this process lists (never 0).
    static std::int32_t UniqueFileNumber();
    // A position-table slot no other test in this process plays on.
    static std::int32_t UniquePlaySlot();

    // Lists through the interface (mode 0, source 0); the test fails on null.
    char* ListOrFail(QOR_FILEPLAY& record);
    // Lists and starts a device playback of `nFileNumber` on `nSlot`.
    QOR_FILEPLAY StartPlayback(const TestDevice& device, std::int32_t nFileNumber, std::int32_t nSlot, QOR_HWND hWnd);

    // The cache slots that now hold a file number.
    static std::vector<int> SlotsHolding(std::int32_t nFileNumber);

    // A text that lives as long as the test, for the records' text pointers.
    const char* Text(std::string strText);

    // A local file path of this test, removed at the end of the test.
    std::string TempPath(const char* pszName);

    // Log entries since the last Clear, as (code, text).
    std::vector<std::pair<unsigned int, std::string>> Logs() const;

private:
    int m_nUnguardedReadsAtStart = 0;
    std::vector<std::string> m_tempFiles;
    std::deque<std::string> m_texts;
};

// Decimal text of a number (for szFileName and friends).
std::string Dec(std::int32_t n);

// The whole file, or empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& strPath);

// The same text as the simulator's journal prints a pointer.
std::string PointerText(const void* p);
// The same between the commas of a journal line: ",<pointer>,".
std::string PointerArg(const void* p);

}  // namespace rectest
