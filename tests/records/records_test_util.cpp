/*
 * Provides the fixture for the recorded-file tests, with a few free helpers for texts, files and
 * pointers. A test first puts a device and its recordings into the network simulator, then lists
 * them through the plugin with a record made for that device. A start finds its file in the cache
 * that the listing filled, so StartPlayback lists before it starts. Two static counters hand out
 * file numbers and playback slots across the whole process. SetUp and TearDown read the cache's
 * count of unguarded reads, and the test fails if it moved in between.
 */
#include "records_test_util.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "device/device_test_util.h"

namespace rectest {

std::string Gbk(const char* pszUtf8) { return devtest::Gbk(pszUtf8); }

void RecordsTest::SetUp() {
    PluginTest::SetUp();
    SimNet_SetManualClock(1);
    SimPlay_SetFileManualClock(1);
    // The count runs on from test to test, so TearDown compares it with this reading and not with
    // zero.
    m_nUnguardedReadsAtStart = QOR_RecordCacheUnguardedReads();
}

void RecordsTest::TearDown() {
    // Playbacks, downloads and open files end with the test.
    qortest::ResetSimulators();
    // Files go after the reset, since some systems refuse to delete a file that is still open. The
    // result is ignored, so a path that was never written does no harm.
    for (const auto& path : m_tempFiles) std::remove(path.c_str());
    EXPECT_EQ(QOR_RecordCacheUnguardedReads(), m_nUnguardedReadsAtStart)
        << "a cache slot was read by a thread that did not hold the cache's lock";
    PluginTest::TearDown();
}

TestDevice RecordsTest::AddDevice(const char* pszUser, const char* pszPassword, int nChannels) {
    TestDevice device{UniqueDeviceIP(), 8000, pszUser, pszPassword};
    EXPECT_EQ(SimNet_AddDevice(device.strIP.c_str(), device.nPort, pszUser, pszPassword, nChannels), 1);
    return device;
}

SIMNET_RECORDING RecordsTest::AddRecording(const TestDevice& device, int nChannel, std::int32_t nFileNumber,
                                           Time6 start, Time6 end, std::int32_t nFileLength, std::uint32_t nFrames,
                                           std::uint32_t nFrameBytes) {
    SIMNET_RECORDING r{};
    r.nChannel = nChannel;
    r.nFileNumber = nFileNumber;
    r.nFileLength = nFileLength;
    for (int i = 0; i < 6; ++i) {
        r.anStart[i] = start.a[i];
        r.anEnd[i] = end.a[i];
    }
    r.nFrames = nFrames;
    r.nFrameBytes = nFrameBytes;
    EXPECT_EQ(SimNet_AddRecording(device.strIP.c_str(), device.nPort, &r), 1);
    return r;
}

QOR_FILEPLAY RecordsTest::RecordFor(const TestDevice& device, int nChannel) {
    QOR_FILEPLAY record = qortest::MakeFilePlay(device.strIP.c_str(), device.nPort, device.strUser.c_str(),
                                                device.strPassword.c_str());
    record.nDvrChannel = nChannel;
    record.nMode = 0;
    record.nSourceType = 0;
    record.szStartTime = "2000-1-1-0-0-0";
    record.szEndTime = "2099-12-31-23-59-59";
    return record;
}

std::int32_t RecordsTest::UniqueFileNumber() {
    static std::atomic<std::int32_t> next{7001};
    return next++;
}

std::int32_t RecordsTest::UniquePlaySlot() {
    static std::atomic<std::int32_t> next{0};
    std::int32_t n = next++;
    EXPECT_LT(n, QOR_PLAY_SLOTS) << "more playback slots than the tables hold";
    // When n reaches QOR_PLAY_SLOTS the check above fails the test, and the remainder still gives
    // slot 0, so the caller stays inside the tables.
    return n % QOR_PLAY_SLOTS;
}

char* RecordsTest::ListOrFail(QOR_FILEPLAY& record) {
    char* p = Plugin()->QOR_GetFileList(&record);
    // The check is not fatal and a null p is still returned, so a caller that reads the text must
    // test it first.
    EXPECT_NE(p, nullptr);
    return p;
}

QOR_FILEPLAY RecordsTest::StartPlayback(const TestDevice& device, std::int32_t nFileNumber, std::int32_t nSlot,
                                        QOR_HWND hWnd) {
    QOR_FILEPLAY record = RecordFor(device);
    ListOrFail(record);
    // The fixture owns this text, so the pointer also holds in the copy of the record that is
    // returned.
    record.szFileName = Text(Dec(nFileNumber));
    record.nPlayPort = nSlot;
    record.hWnd = hWnd;
    EXPECT_EQ(Plugin()->QOR_FilePlayStart(&record), 1);
    EXPECT_NE(record.lPlayHandle, 0);
    return record;
}

std::vector<int> RecordsTest::SlotsHolding(std::int32_t nFileNumber) {
    std::vector<int> out;
    // Walks the whole cache, not just the filled part, so 0 also matches slots that no query has
    // written.
    for (int i = 0; i < QOR_RECORD_CACHE_SLOTS; ++i) {
        const std::uint8_t* p = g_arrRecordFile[i].byData + 188;
        // Lowest byte first: 59 1B 00 00 gives 0x1B59 = 7001. The top byte is made unsigned before
        // the shift because 128 or more would run into an int's sign bit, as it does for negative
        // file numbers.
        std::int32_t n = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
        if (n == nFileNumber) out.push_back(i);
    }
    return out;
}

const char* RecordsTest::Text(std::string strText) {
    // A deque does not move its elements when it grows at the end, so pointers handed out earlier
    // stay valid.
    m_texts.push_back(std::move(strText));
    return m_texts.back().c_str();
}

std::string RecordsTest::TempPath(const char* pszName) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char buf[256];
    std::snprintf(buf, sizeof buf, "rec_%s_%s_%lld_%s", info->test_suite_name(), info->name(),
                  static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007),
                  pszName);
    std::string path = buf;
    // Names of parameterized tests contain slashes, which would turn the file name into a path
    // through directories.
    for (char& c : path)
        if (c == '/') c = '_';
    m_tempFiles.push_back(path);
    return path;
}

std::vector<std::pair<unsigned int, std::string>> RecordsTest::Logs() const {
    std::vector<std::pair<unsigned int, std::string>> out;
    for (const auto& e : m_log.Entries()) out.emplace_back(e.nCode, e.strText);
    return out;
}

std::string Dec(std::int32_t n) { return std::to_string(n); }

std::vector<std::uint8_t> ReadFileBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The commas make a search match a whole argument: 0x10 is not found inside 0x108.
std::string PointerArg(const void* p) { return std::string(",").append(PointerText(p)).append(","); }

}  // namespace rectest
