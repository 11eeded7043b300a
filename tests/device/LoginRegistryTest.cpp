// The live login registry through the host interface: one SDK login per
// device and set of credentials, shared and counted; trimming of the host's
// texts only when the SDK is called; the last share logs the device out; a
// refused logout keeps the entry. The password is kept only as a digest.
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "device_test_util.h"
#include "platform/crypto.h"

namespace {

using devtest::Gbk;
using devtest::TestDevice;

// Takes the counted length rather than stopping at the first NUL, so a comparison covers the whole
// text, blanks at either end included.
std::string Text(const CQorString& s) { return std::string(s.GetString(), static_cast<std::size_t>(s.GetLength())); }

// Gets the expected digest straight from the platform hash and not through QOR_DigestPassword, so
// the entry tests check the stored digest against a separate path. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value. If hashing fails, the failure is
// recorded and the caller still gets a vector of full size.
std::vector<std::uint8_t> Sha256Of(const std::string& s) {
    std::vector<std::uint8_t> out(qor::platform::kSha256Size);
    EXPECT_TRUE(qor::platform::Sha256(s.data(), s.size(), out.data()));
    return out;
}

// Rebuilds the text under which the simulated SDK journals a login. The password is part of it in
// clear, so an exact match also shows which user and password texts reached the SDK, after any
// trimming.
std::string LoginCall(const std::string& ip, int port, const std::string& user, const std::string& password) {
    return "NETSDK_Login(" + ip + "," + std::to_string(port) + "," + user + "," + password + ")";
}

// ---- the digest the entries keep ------------------------------------------

TEST(PasswordDigest, IsSha256) {
    // Known answers of SHA-256 (FIPS 180-2 examples and the empty text).
    struct Case {
        std::string strInput;
        const char* pszHex;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        std::uint8_t digest[32];
        QOR_DigestPassword(c.strInput.c_str(), digest);
        std::string hex;
        // Two digits per byte with a leading zero, so byte 0x0a gives "0a" and 32 bytes give the
        // 64 characters of the known answer. The buffer holds the two digits and the terminating
        // NUL.
        for (std::uint8_t b : digest) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", b);
            hex += buf;
        }
        EXPECT_EQ(hex, c.pszHex) << '"' << c.strInput << '"';
    }
    std::uint8_t a[32], b[32];
    QOR_DigestPassword(nullptr, a);
    QOR_DigestPassword("", b);
    EXPECT_EQ(std::memcmp(a, b, 32), 0) << "null is the empty password";
}

// Each round starts from two equal arrays and changes one byte, so the second answer can depend on
// byte i alone. A comparison that stopped after 16 bytes would pass rounds 0 to 15 and fail at
// round 16.
TEST(PasswordDigest, ConstantTimeEqualFindsADifferenceAnywhere) {
    std::uint8_t a[32] = {};
    for (std::size_t i = 0; i < sizeof a; ++i) {
        std::uint8_t b[32] = {};
        EXPECT_TRUE(qor::platform::ConstantTimeEqual(a, b, sizeof a));
        b[i] = 0x80;
        EXPECT_FALSE(qor::platform::ConstantTimeEqual(a, b, sizeof a)) << "byte " << i;
    }
}

// Builds one entry without any device or SDK call. A new entry starts at count 1, which stands for
// the login that created it.
TEST(LoginEntry, MatchesOnlyTheSameDeviceAndCredentials) {
    const DVR_LOGIN_ENTRY entry = QOR_MakeLoginEntry("10.0.0.1", 8000, "admin", "secret", 42);
    EXPECT_EQ(entry.lLoginHandle, 42);
    EXPECT_EQ(entry.nRefCount, 1);
    EXPECT_EQ(Text(entry.strDvrUserName), "admin");
    EXPECT_EQ(std::vector<std::uint8_t>(entry.abyPasswordDigest, entry.abyPasswordDigest + 32), Sha256Of("secret"));

    struct Case {
        const char* pszIP;
        int nPort;
        const char* pszUser;
        const char* pszPassword;
        bool bMatch;
    } const cases[] = {
        {"10.0.0.1", 8000, "admin", "secret", true},
        {"10.0.0.1", 8001, "admin", "secret", false},
        {"10.0.0.10", 8000, "admin", "secret", false},
        {" 10.0.0.1", 8000, "admin", "secret", false},  // the record's text as it stands
        {"10.0.0.1", 8000, "Admin", "secret", false},   // case matters
        {"10.0.0.1", 8000, "admin ", "secret", false},
        {"10.0.0.1", 8000, "admin", "secreT", false},
        {"10.0.0.1", 8000, "admin", "secret ", false},
        {"10.0.0.1", 8000, "admin", "", false},
        {"10.0.0.1", 8000, "", "secret", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QOR_LoginEntryMatches(entry, c.pszIP, c.nPort, c.pszUser, c.pszPassword), c.bMatch)
            << c.pszIP << ":" << c.nPort << " '" << c.pszUser << "' '" << c.pszPassword << "'";
}

// ---- sharing ----------------------------------------------------------------

class LoginRegistryTest : public devtest::DeviceTest {};

// The second login finds the entry of the first and raises its count from 1 to 2 instead of
// calling the SDK, so both records carry the same handle.
TEST_F(LoginRegistryTest, SharesLoginForSameDevice) {
    const TestDevice device = AddDevice();
    QOR_REALPLAY first = LoggedIn(device);
    QOR_REALPLAY second = LoggedIn(device);

    EXPECT_EQ(qortest::NetCalls("NETSDK_Login").size(), 1u);
    EXPECT_EQ(second.lLoginHandle, first.lLoginHandle);
    auto entries = LiveEntries(device.strIP);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nRefCount, 2);
    EXPECT_EQ(entries[0].lLoginHandle, first.lLoginHandle);
    EXPECT_EQ(entries[0].nDvrPort, device.nPort);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(LoginRegistryTest, OtherPortIsAnotherDevice) {
    const TestDevice device = AddDevice();
    // Address and credentials stay equal and only the port moves up by one, so nothing but the
    // port can keep the two logins apart.
    TestDevice other = device;
    other.nPort = device.nPort + 1;
    ASSERT_EQ(SimNet_AddDevice(other.strIP.c_str(), other.nPort, "admin", "secret", 4), 1);

    QOR_REALPLAY a = LoggedIn(device);
    QOR_REALPLAY b = LoggedIn(other);

    EXPECT_EQ(qortest::NetCalls("NETSDK_Login").size(), 2u);
    EXPECT_NE(a.lLoginHandle, b.lLoginHandle);
    // The lookup is by address, so it returns the entries of both ports. They stand in login
    // order, which the indexes below rely on.
    auto entries = LiveEntries(device.strIP);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].nDvrPort, device.nPort);
    EXPECT_EQ(entries[1].nDvrPort, other.nPort);
}

TEST_F(LoginRegistryTest, OtherUserGetsALoginOfItsOwn) {
    const TestDevice device = AddDevice("admin", "secret");
    // Adds a second valid account to the same device. Both logins can then succeed, and the user
    // and password are all that separates the two entries.
    ASSERT_EQ(SimNet_AddAccount(device.strIP.c_str(), device.nPort, "guest", "guestpw"), 1);
    QOR_REALPLAY admin = LoggedIn(device);
    TestDevice asGuest = device;
    asGuest.strUser = "guest";
    asGuest.strPassword = "guestpw";
    QOR_REALPLAY guest = LoggedIn(asGuest);

    EXPECT_EQ(qortest::NetCalls("NETSDK_Login"),
              (std::vector<std::string>{LoginCall(device.strIP, device.nPort, "admin", "secret"),
                                        LoginCall(device.strIP, device.nPort, "guest", "guestpw")}));
    EXPECT_NE(guest.lLoginHandle, admin.lLoginHandle);
    auto entries = LiveEntries(device.strIP);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Text(entries[1].strDvrUserName), "guest");
    EXPECT_EQ(entries[0].nRefCount, 1);
    EXPECT_EQ(entries[1].nRefCount, 1);
}

TEST_F(LoginRegistryTest, WrongCredentialsAreRefusedByTheDeviceNotHandedTheSession) {
    // A device that is logged in already: a record naming it with other
    // credentials goes to the device, which refuses it.
    struct Case {
        const char* pszName;
        const char* pszUser;
        const char* pszPassword;
        const char* pszReason;
    } const cases[] = {
        {"wrong password", "admin", "guess", "密码不正确"},
        {"unknown account", "nobody", "secret", "帐户不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_log.Clear();
        // A device of its own for each row. The owner's share is not given back inside the loop,
        // so a reused device would start the second row with an entry already counted.
        const TestDevice device = AddDevice("admin", "secret");
        QOR_REALPLAY owner = LoggedIn(device);
        // Drops the owner's login from the journal. What remains is the second record's call
        // alone. Had the list answered it, the journal would be empty.
        SimNet_ClearJournal();

        QOR_REALPLAY intruder = qortest::MakeRealPlay(device.strIP.c_str(), device.nPort, c.pszUser, c.pszPassword);
        EXPECT_EQ(Plugin()->QOR_RealPlayLogin(&intruder), 0);

        EXPECT_EQ(qortest::NetCalls("NETSDK_Login"),
                  std::vector<std::string>{LoginCall(device.strIP, device.nPort, c.pszUser, c.pszPassword)});
        // Failure leaves 0 or a negative value in the record. A later logout with it finds no
        // entry and cannot take away the owner's share.
        EXPECT_LE(intruder.lLoginHandle, 0);
        EXPECT_NE(intruder.lLoginHandle, owner.lLoginHandle);
        const auto texts = m_log.TextsOf(1005);
        ASSERT_EQ(texts, std::vector<std::string>{"Dvr Login error[NETSDK_Login()]:" + Gbk(c.pszReason)});
        EXPECT_EQ(texts[0].find(c.pszPassword), std::string::npos) << "no password in the log";
        auto entries = LiveEntries(device.strIP);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].nRefCount, 1) << "the owner's share only";
    }
}

TEST_F(LoginRegistryTest, RefusedLoginLogsAndKeepsTheFailedHandle) {
    // The first two rows are refused by the device and give 0. The last two force a negative
    // result from the SDK. The most negative value shows that every handle below zero counts as a
    // failure, which a comparison with -1 alone would miss.
    struct Case {
        const char* pszName;
        bool bDeviceExists;
        const char* pszPassword;
        std::int32_t lRefusedWith;  // the SDK refuses with this result and code (0: the device's own refusal)
        std::uint32_t nRefusalCode;
        const char* pszReason;
    } const cases[] = {
        {"no device at the address", false, "secret", 0, 0, "连接主机失败"},
        {"wrong password", true, "wrong", 0, 0, "密码不正确"},
        {"refused with a negative handle", true, "secret", -1, 0x80000068, "帐号已被锁定"},
        {"refused with the most negative handle", true, "secret", std::numeric_limits<std::int32_t>::min(),
         0x8000006A, "资源不足，系统忙"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_log.Clear();
        TestDevice device =
            c.bDeviceExists ? AddDevice("admin", "secret") : TestDevice{UniqueDeviceIP(), 8000, "admin", ""};
        // Set after the device was created, so the device keeps "secret" while the record offers
        // the row's password. For the row without a device it replaces the empty text.
        device.strPassword = c.pszPassword;
        // Holds for one login only, which is why the retry at the end of the row can succeed with
        // the same credentials.
        if (c.lRefusedWith != 0) SimNet_FailNextLogin(c.lRefusedWith, c.nRefusalCode);
        QOR_REALPLAY record = RecordFor(device);
        // Blanks around the texts: the SDK was called, so they are trimmed
        // even though the login failed.
        record.strDvrIP = (" " + device.strIP + " ").c_str();
        record.strDvrPassWord = ("\t" + device.strPassword).c_str();
        // A positive value that looks like a live handle. It shows that a refusal overwrites the
        // field, even when the SDK's result is 0.
        record.lLoginHandle = 99;

        EXPECT_EQ(Plugin()->QOR_RealPlayLogin(&record), 0);
        EXPECT_EQ(record.lLoginHandle, c.lRefusedWith) << "the SDK's failed value";
        EXPECT_EQ(Text(record.strDvrIP), device.strIP);
        EXPECT_EQ(Text(record.strDvrPassWord), device.strPassword);
        EXPECT_EQ(m_log.TextsOf(1005), std::vector<std::string>{"Dvr Login error[NETSDK_Login()]:" + Gbk(c.pszReason)});
        EXPECT_TRUE(LiveEntries(device.strIP).empty());
        // Only the forced refusals can be retried with success, since their device exists and
        // their password is right. The other rows would be refused again for the same reason as
        // before.
        if (c.lRefusedWith != 0) {
            // Nothing was stored: the next login asks the device again.
            SimNet_ClearJournal();
            QOR_REALPLAY again = RecordFor(device);
            EXPECT_EQ(Plugin()->QOR_RealPlayLogin(&again), 1);
            EXPECT_EQ(qortest::NetCalls("NETSDK_Login").size(), 1u);
            EXPECT_GT(again.lLoginHandle, 0);
            EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&again), 1);
        }
    }
}

// g_csDvrLogin covers a whole login or logout, its log call included: the
// 1005 and 1006 entries are written while it is held.
TEST_F(LoginRegistryTest, LockIsHeldOverTheRefusalsLogEntry) {
    std::atomic<int> nLogged{0};
    std::atomic<bool> bFreeWhileLogging{false};
    // The hook runs on the thread that is logging, inside the login or logout call, so the lock is
    // seen as it stands at that moment. Entries with other codes are ignored and do not disturb
    // the count.
    m_log.SetHook([&](const qortest::LogEntry& entry) {
        if (entry.nCode != 1005 && entry.nCode != 1006) return;
        // Asked from another thread: this one is the lock's owner.
        std::thread([&] {
            // If the lock can be taken, the call had already let it go. It is given back at once
            // so that the calls that follow do not block, and the join keeps the log call waiting
            // until the answer is known.
            if (g_csDvrLogin.try_lock()) {
                g_csDvrLogin.unlock();
                bFreeWhileLogging = true;
            }
        }).join();
        ++nLogged;
    });
    // The wrong password gives the 1005 entry, the good login logs nothing, and the forced logout
    // refusal gives the 1006 entry, which makes the two entries counted below.
    const TestDevice device = AddDevice();
    QOR_REALPLAY refused = RecordFor(device);
    refused.strDvrPassWord = "wrong";
    EXPECT_EQ(Plugin()->QOR_RealPlayLogin(&refused), 0);
    QOR_REALPLAY record = LoggedIn(device);
    SimNet_FailNext("NETSDK_Logout", 0x80000004);
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&record), 0);
    // Removed before the two atomics go out of scope, because the hook holds them by reference.
    m_log.SetHook(nullptr);
    // Without this count the next check would also pass if the hook had not run at all.
    EXPECT_EQ(nLogged.load(), 2);
    EXPECT_FALSE(bFreeWhileLogging.load()) << "a refusal was logged after g_csDvrLogin was released";
}

// ---- trimming and the untrimmed match -----------------------------------

TEST_F(LoginRegistryTest, TrimsTheHostsTextsWhenTheSdkIsCalled) {
    const TestDevice device = AddDevice();
    QOR_REALPLAY record = RecordFor(device);
    // Together the texts carry space, tab, carriage return, line feed, vertical tab and form feed,
    // at the front and at the back, so a trim that handles spaces alone fails here.
    record.strDvrIP = (" \t" + device.strIP + "\r\n").c_str();
    record.strDvrUserName = "\vadmin ";
    record.strDvrPassWord = " secret\f";
    // Not an argument of the SDK's login, yet it is trimmed in the same step as the three texts
    // that are.
    record.strDvrExtra = "  extra  ";

    ASSERT_EQ(Plugin()->QOR_RealPlayLogin(&record), 1);

    EXPECT_EQ(qortest::NetCalls("NETSDK_Login"),
              std::vector<std::string>{LoginCall(device.strIP, device.nPort, "admin", "secret")});
    EXPECT_EQ(Text(record.strDvrIP), device.strIP);
    EXPECT_EQ(Text(record.strDvrUserName), "admin");
    EXPECT_EQ(Text(record.strDvrPassWord), "secret");
    EXPECT_EQ(Text(record.strDvrExtra), "extra");
    auto entries = LiveEntries(device.strIP);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Text(entries[0].strDvrUserName), "admin");
    EXPECT_EQ(std::vector<std::uint8_t>(entries[0].abyPasswordDigest, entries[0].abyPasswordDigest + 32),
              Sha256Of("secret"))
        << "the digest of the password given to the SDK";
}

TEST_F(LoginRegistryTest, ServedLoginLeavesTheTextsUntouched) {
    const TestDevice device = AddDevice();
    QOR_REALPLAY first = LoggedIn(device);
    // The address, user and password equal the entry's, so the list answers before the step that
    // trims is reached. The blanks in the extra text survive because of that path, not because the
    // field is exempt from trimming.
    QOR_REALPLAY second = RecordFor(device);
    second.strDvrExtra = " extra ";  // not part of the match

    ASSERT_EQ(Plugin()->QOR_RealPlayLogin(&second), 1);
    EXPECT_EQ(second.lLoginHandle, first.lLoginHandle);
    EXPECT_EQ(Text(second.strDvrExtra), " extra ");
    EXPECT_EQ(qortest::NetCalls("NETSDK_Login").size(), 1u);
}

TEST_F(LoginRegistryTest, UntrimmedTextDoesNotMatchTheTrimmedEntry) {
    // The list holds the trimmed texts; a record with blanks around any of
    // them is compared as the host gave it, misses, and logs in again.
    struct Case {
        const char* pszField;
        // A plain function pointer is enough because the lambdas capture nothing. Each one puts a
        // blank on a single field, so every part of the match is tried alone.
        void (*blank)(QOR_REALPLAY&);
    } const cases[] = {
        {"address", [](QOR_REALPLAY& r) { r.strDvrIP = (" " + std::string(r.strDvrIP.GetString())).c_str(); }},
        {"user", [](QOR_REALPLAY& r) { r.strDvrUserName = (std::string(r.strDvrUserName.GetString()) + " ").c_str(); }},
        {"password",
         [](QOR_REALPLAY& r) { r.strDvrPassWord = ("\t" + std::string(r.strDvrPassWord.GetString())).c_str(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszField);
        SimNet_ClearJournal();
        const TestDevice device = AddDevice();
        QOR_REALPLAY first = LoggedIn(device);
        QOR_REALPLAY second = RecordFor(device);
        c.blank(second);

        // The blank makes the comparison miss, the texts are trimmed for the SDK, and the device
        // accepts them. The result is stored without looking for an equal entry again, which
        // leaves two entries that differ in their handle.
        ASSERT_EQ(Plugin()->QOR_RealPlayLogin(&second), 1);

        EXPECT_EQ(qortest::NetCalls("NETSDK_Login"),
                  (std::vector<std::string>{LoginCall(device.strIP, device.nPort, "admin", "secret"),
                                            LoginCall(device.strIP, device.nPort, "admin", "secret")}));
        EXPECT_NE(second.lLoginHandle, first.lLoginHandle);
        auto entries = LiveEntries(device.strIP);
        ASSERT_EQ(entries.size(), 2u) << "a second entry with the same trimmed texts";
        EXPECT_EQ(entries[1].lLoginHandle, second.lLoginHandle);

        // The second record now holds trimmed texts and matches the first entry.
        QOR_REALPLAY third = RecordFor(device);
        // Two entries now fit this record and the earlier one answers. Code that needs a
        // particular session must therefore go by the handle and not by the texts.
        ASSERT_EQ(Plugin()->QOR_RealPlayLogin(&third), 1);
        EXPECT_EQ(third.lLoginHandle, first.lLoginHandle);
    }
}

// ---- logout -------------------------------------------------------------------

TEST_F(LoginRegistryTest, LastShareLogsTheDeviceOut) {
    const TestDevice device = AddDevice();
    QOR_REALPLAY first = LoggedIn(device);
    QOR_REALPLAY second = LoggedIn(device);
    const std::int32_t lHandle = first.lLoginHandle;

    // The count goes from 2 to 1 here and from 1 to 0 at the second logout. Only the step to 0
    // reaches the SDK, removes the entry and sets the record's handle to -1.
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&first), 1);
    EXPECT_TRUE(qortest::NetCalls("NETSDK_Logout").empty());
    EXPECT_EQ(first.lLoginHandle, lHandle) << "an earlier share keeps the old handle";
    auto entries = LiveEntries(device.strIP);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nRefCount, 1);

    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&second), 1);
    EXPECT_EQ(qortest::NetCalls("NETSDK_Logout"),
              std::vector<std::string>{"NETSDK_Logout(" + std::to_string(lHandle) + ")"});
    EXPECT_EQ(second.lLoginHandle, -1);
    EXPECT_TRUE(LiveEntries(device.strIP).empty());
    EXPECT_EQ(SimNet_ActiveLogins(device.strIP.c_str(), device.nPort), 0);

    // Nothing holds the handle any more: neither record can log out again.
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&first), 0);
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&second), 0);
    EXPECT_EQ(qortest::NetCalls("NETSDK_Logout").size(), 1u);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(LoginRegistryTest, LogoutOfAnUnknownHandleDoesNothing) {
    const TestDevice device = AddDevice();
    QOR_REALPLAY held = LoggedIn(device);
    // These are the value left by a completed logout, the value left by a device's refusal, and a
    // positive value that no entry here holds.
    for (std::int32_t lHandle : {-1, 0, held.lLoginHandle + 1000}) {
        // The texts match the held entry in full and only the handle differs, so the refusal shows
        // that logout finds its entry by handle.
        QOR_REALPLAY record = RecordFor(device);
        record.lLoginHandle = lHandle;
        EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&record), 0) << lHandle;
        EXPECT_EQ(record.lLoginHandle, lHandle);
    }
    EXPECT_TRUE(qortest::NetCalls("NETSDK_Logout").empty());
    EXPECT_TRUE(m_log.Entries().empty());
    ASSERT_EQ(LiveEntries(device.strIP).size(), 1u);
    EXPECT_EQ(LiveEntries(device.strIP)[0].nRefCount, 1);
}

TEST_F(LoginRegistryTest, RefusedLogoutKeepsTheEntryAtCountZeroForReuse) {
    const TestDevice device = AddDevice();
    QOR_REALPLAY record = LoggedIn(device);
    const std::int32_t lHandle = record.lLoginHandle;

    // The count drops from 1 to 0 before the SDK is asked and is not put back when the SDK
    // refuses. The entry is removed only after a logout that succeeds, so the handle, which is
    // still valid, is not lost.
    SimNet_FailNext("NETSDK_Logout", 0x80000004);
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&record), 0);
    EXPECT_EQ(m_log.TextsOf(1006), std::vector<std::string>{"Dvr Logout error[NETSDK_Logout()]:" + Gbk("句柄无效")});
    EXPECT_EQ(record.lLoginHandle, lHandle);
    auto entries = LiveEntries(device.strIP);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nRefCount, 0);

    // The next login is served from the kept entry, without the SDK.
    QOR_REALPLAY next = LoggedIn(device);
    EXPECT_EQ(next.lLoginHandle, lHandle);
    // The journal has not been cleared since the test began, so the single call is the first
    // login.
    EXPECT_EQ(qortest::NetCalls("NETSDK_Login").size(), 1u);
    EXPECT_EQ(LiveEntries(device.strIP)[0].nRefCount, 1);

    // Reuse raised the count from 0 to 1, so this logout brings it to 0 again and calls the SDK a
    // second time. The forced refusal was used up by the first attempt.
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&next), 1);
    EXPECT_EQ(next.lLoginHandle, -1);
    EXPECT_TRUE(LiveEntries(device.strIP).empty());
    EXPECT_EQ(SimNet_ActiveLogins(device.strIP.c_str(), device.nPort), 0);
}

TEST_F(LoginRegistryTest, CountHasNoFloor) {
    // A second logout of an entry left at 0 takes it below 0 and succeeds
    // without calling the SDK.
    const TestDevice device = AddDevice();
    QOR_REALPLAY record = LoggedIn(device);
    SimNet_FailNext("NETSDK_Logout", 0x80000004);
    ASSERT_EQ(Plugin()->QOR_RealPlayLogout(&record), 0);
    SimNet_ClearJournal();

    // The count moves from 0 to -1. The SDK is called when a logout brings the count to 0, so this
    // one passes it by, reports success and leaves the entry in the list.
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&record), 1);
    EXPECT_TRUE(qortest::NetCalls("NETSDK_Logout").empty());
    auto entries = LiveEntries(device.strIP);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nRefCount, -1);
}

// ---- many threads ---------------------------------------------------------------

TEST_F(LoginRegistryTest, ConcurrentLoginsAndLogoutsStayConsistent) {
    // 16 threads run 150 rounds of two logins and two logouts, which makes 4800 of each. In any
    // given round number four threads aim at the same device, so shares overlap and last shares
    // race with new logins.
    constexpr int kThreads = 16;
    constexpr int kDevices = 4;
    constexpr int kRounds = 150;
    std::vector<TestDevice> devices;
    for (int i = 0; i < kDevices; ++i) devices.push_back(AddDevice());

    // The threads add to one atomic counter, which is checked once after they have all ended.
    std::atomic<int> nFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it. The rest is held by
        // reference, which is sound because every thread is joined before those locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Two shares at once, given back in either order.
                const TestDevice& device = devices[static_cast<std::size_t>((t + i) % kDevices)];
                QOR_REALPLAY a = RecordFor(device);
                QOR_REALPLAY b = RecordFor(device);
                if (Plugin()->QOR_RealPlayLogin(&a) != 1) ++nFailures;
                if (Plugin()->QOR_RealPlayLogin(&b) != 1) ++nFailures;
                // While the first share is held the entry cannot be removed, so the second login
                // has to get the same handle, whatever the other threads do.
                if (a.lLoginHandle != b.lLoginHandle) ++nFailures;
                QOR_REALPLAY* first = (i % 2 == 0) ? &a : &b;
                QOR_REALPLAY* second = (i % 2 == 0) ? &b : &a;
                if (Plugin()->QOR_RealPlayLogout(first) != 1) ++nFailures;
                if (Plugin()->QOR_RealPlayLogout(second) != 1) ++nFailures;
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_TRUE(m_log.Entries().empty());
    // The number depends on how the threads interleave. It is at least 4, one for each device, and
    // at most 2400, since the second login of a round is always a shared one.
    const int nLogins = SimNet_TotalLogins();
    EXPECT_GE(nLogins, kDevices);
    EXPECT_EQ(SimNet_TotalLogouts(), nLogins) << "every SDK login logged out exactly once";
    EXPECT_EQ(static_cast<int>(qortest::NetCalls("NETSDK_Login").size()), nLogins);
    EXPECT_EQ(static_cast<int>(qortest::NetCalls("NETSDK_Logout").size()), nLogins);
    for (const auto& device : devices) {
        EXPECT_TRUE(LiveEntries(device.strIP).empty()) << device.strIP;
        EXPECT_EQ(SimNet_ActiveLogins(device.strIP.c_str(), device.nPort), 0) << device.strIP;
        // A peak of 1 needs the lock to cover the SDK's logout together with the removal of the
        // entry. If it were released between them, another thread could log in while the old
        // session was still open.
        EXPECT_EQ(SimNet_MaxActiveLogins(device.strIP.c_str(), device.nPort), 1)
            << device.strIP << ": never two SDK logins at once";
    }
}

}  // namespace
