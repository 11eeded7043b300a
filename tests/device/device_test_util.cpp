/*
 * Registers simulated devices, logs records in to them through the plug-in, and copies back the
 * registry rows that belong to one address.
 */
#include "device_test_util.h"

#include <mutex>

#include "device/device.h"

namespace devtest {

void DeviceTest::TearDown() {
    // Live views and talks end with the test, not at process exit.
    SimNet_Reset();
    PluginTest::TearDown();
}

TestDevice DeviceTest::AddDevice(const char* pszUser, const char* pszPassword, int nChannels, int nPort) {
    TestDevice device{UniqueDeviceIP(), nPort, pszUser, pszPassword};
    EXPECT_EQ(SimNet_AddDevice(device.strIP.c_str(), nPort, pszUser, pszPassword, nChannels), 1);
    return device;
}

QOR_REALPLAY DeviceTest::RecordFor(const TestDevice& device) {
    return qortest::MakeRealPlay(device.strIP.c_str(), device.nPort, device.strUser.c_str(),
                                 device.strPassword.c_str());
}

QOR_REALPLAY DeviceTest::LoggedIn(const TestDevice& device) {
    QOR_REALPLAY record = RecordFor(device);
    EXPECT_EQ(Plugin()->QOR_RealPlayLogin(&record), 1);
    EXPECT_GT(record.lLoginHandle, 0);
    return record;
}

std::vector<DVR_LOGIN_ENTRY> DeviceTest::LiveEntries(const std::string& strIP) {
    // The lock is held for the whole walk and the rows are copied, so a caller can examine the
    // result after a later login or logout has changed the live list.
    std::lock_guard<qor::platform::Lock> lock(g_csDvrLogin);
    std::vector<DVR_LOGIN_ENTRY> out;
    for (const auto& e : *g_lstDvrLogin)
        if (strIP == e.strDvrIP.GetString()) out.push_back(e);
    return out;
}

}  // namespace devtest
