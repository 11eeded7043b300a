// What the device-access tests share: a fixture that adds simulated devices
// with addresses of their own, reads the live login registry, and converts
// the tests' readable UTF-8 texts to the GBK bytes the host receives.
#pragma once

#include <string>
#include <vector>

#include "device/login_entry.h"
#include "test_support.h"

namespace devtest {

// GBK (code page 936) bytes of a UTF-8 text, converted by the system's own
// converter (iconv on Linux, the code page 936 tables on Windows), so the
// plug-in's byte strings are checked against an independent source.
std::string Gbk(const char* pszUtf8);

struct TestDevice {
    std::string strIP;
    int nPort;
    std::string strUser;
    std::string strPassword;
};

class DeviceTest : public qortest::PluginTest {
protected:
    void TearDown() override;

    // A simulated device at an address no other test uses.
    static TestDevice AddDevice(const char* pszUser = "admin", const char* pszPassword = "secret", int nChannels = 4,
                                int nPort = 8000);
    // A device-road record naming the device with its own credentials.
    static QOR_REALPLAY RecordFor(const TestDevice& device);
    // A record logged in through the interface (the test fails otherwise).
    QOR_REALPLAY LoggedIn(const TestDevice& device);
    // Copies of the live registry's entries for one address, front to back.
    static std::vector<DVR_LOGIN_ENTRY> LiveEntries(const std::string& strIP);
};

}  // namespace devtest
