// The settings keys outside the registry: defaults of a fresh store, the
// option records through "config.cfg" and a fresh load, tolerant readers,
// secrets never in the clear, and the default administrator password.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SettingsManagerTestSupport.h"
#include "crypt/CCrypter.h"
#include "foundation/CVRLog.h"
#include "store/detail/SettingsSecrets.h"
#include "support/FileContents.h"

using settings_manager_test::ConfigPath;
using settings_manager_test::SettingsManagerTest;

namespace {

using test_support::ReadWholeFile;

// The stored bytes of a wide text (4 bytes per character, as the settings
// keep it), to look for it in the file.
std::string WideBytes(const std::wstring& text) {
    // Each character is written as four bytes, low byte first, from its value cast to 32 bits.
    // L"A" (0x41) gives 41 00 00 00. Finding these bytes in config.cfg would mean the text is
    // stored in the clear.
    std::string bytes;
    for (wchar_t c : text) {
        const auto v = static_cast<uint32_t>(c);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    }
    return bytes;
}

// Reads the binary value name under path from a reloaded store and decrypts it as a narrow or wide
// string. A missing value fails the check, naming the key, and decryption then gets an empty
// vector.
template <typename T>
T DecryptStored(const CVRSettingsStore& store, const std::string& name, const std::string& path) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(store.GetBinary(name, path, &bytes)) << name;
    return DecryptString<T>(std::vector<char>(bytes.begin(), bytes.end()));
}

// The generated password's form: twelve lower-case letters.
bool IsGeneratedPasswordForm(const std::wstring& text, size_t length = 12) {
    // Checks the length first, then each character against a to z. L"Wxyz" passes a length of 4
    // but fails on 'W'.
    if (text.size() != length) {
        return false;
    }
    for (wchar_t c : text) {
        if (c < L'a' || c > L'z') {
            return false;
        }
    }
    return true;
}

}  // namespace

// A store with nothing written reads every option at its default. The administrator password is
// generated, so only its form is checked.
TEST_F(SettingsManagerTest, FreshStoreGivesEveryDefault) {
    EXPECT_EQ(GetDefaultMainFolderPathW(), CSettingsManager::RetrieveMainFolderPath());
    EXPECT_EQ("", CSettingsManager::RetrieveInterfaceLanguage());
    EXPECT_EQ(GetThisComputerName(), CSettingsManager::GetServerName());
    EXPECT_EQ("", CSettingsManager::GetServerIdentifier());

    const CDataHttpOptions http = CSettingsManager::GetHttpOptions();
    EXPECT_EQ(8084u, http.httpPort);
    EXPECT_EQ(8085u, http.httpsPort);
    EXPECT_EQ(0, http.useSSL);
    EXPECT_EQ("", http.certPath);
    EXPECT_EQ("", http.certPassword);
    EXPECT_EQ(L"admin", http.adminName);
    EXPECT_TRUE(IsGeneratedPasswordForm(http.adminPassword));

    const CDataServiceOptions service = CSettingsManager::GetServiceOptions();
    EXPECT_EQ(33600u, service.port);
    EXPECT_EQ(1, service.enable);

    const CDataIConnOptions proxy = CSettingsManager::GetIConnOptions();
    EXPECT_FALSE(proxy.useProxy);
    EXPECT_EQ(L"", proxy.host);
    EXPECT_EQ(0, proxy.port);
    EXPECT_FALSE(proxy.useAuth);
    EXPECT_EQ(L"", proxy.userName);
    EXPECT_EQ(L"", proxy.password);

    EXPECT_TRUE(CSettingsManager::GetDevicesInfo().empty());
    // A MAC with no registration still yields a device filled with defaults and the MAC asked for,
    // not an error.
    const CSyncDevice unknown = CSettingsManager::GetDeviceByMAC("aa:bb");
    EXPECT_EQ(L"unknownDevice", unknown.name);
    EXPECT_EQ("aa:bb", unknown.mac);
    EXPECT_EQ(300, unknown.displayWidth);
    EXPECT_EQ(500, unknown.displayHeight);
    EXPECT_TRUE(unknown.shouldBeNotified);
    EXPECT_TRUE(unknown.allowBrowsing);
    EXPECT_EQ(1, unknown.priority);
    // Both dates default to the epoch, shown through GeneralMask.
    EXPECT_EQ("1970-01-01 00:00:00", unknown.lastSync.ToStr(CSyncDate::GeneralMask));
    EXPECT_EQ("1970-01-01 00:00:00", unknown.lastAuth.ToStr(CSyncDate::GeneralMask));
}

TEST_F(SettingsManagerTest, MediaKeysRoundTripThroughTheFile) {
    // The texts carry Cyrillic, quotes, a newline and a character beyond the 16-bit range, to show
    // each survives the file format.
    const std::wstring folder = L"/srv/Фото \"media\"/";
    const std::wstring server = L"Kitchen\nMac \x1F600";
    ASSERT_EQ(0, CSettingsManager::SaveMainFolderPath(folder));
    ASSERT_EQ(0, CSettingsManager::SaveInterfaceLanguage("pt-BR"));
    ASSERT_EQ(0, CSettingsManager::SetServerName(server));
    ASSERT_EQ(0, CSettingsManager::SetServerIdentifier("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));

    EXPECT_EQ(folder, CSettingsManager::RetrieveMainFolderPath());
    EXPECT_EQ("pt-BR", CSettingsManager::RetrieveInterfaceLanguage());
    EXPECT_EQ(server, CSettingsManager::GetServerName());

    // Reload reads config.cfg into a separate store, so the values are checked as written to disk
    // under "Media", not only as the live settings hold them.
    const auto reloaded = Reload();
    EXPECT_EQ(folder, reloaded->GetWString("MainFolder", "Media", L""));
    EXPECT_EQ("pt-BR", reloaded->GetStdString("InterfaceLanguage", "Media", ""));
    EXPECT_EQ(server, reloaded->GetWString("ServerName", "Media", L""));
    EXPECT_EQ("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
              reloaded->GetStdString("ServerID", "Media", ""));
}

TEST_F(SettingsManagerTest, HttpOptionsRoundTripWithSecretsEncrypted) {
    struct Case {
        const char* label;
        CDataHttpOptions options;
        signed char expectedSSL;
    };
    const Case kCases[] = {
        {"plain", {8080, 8443, 0, "/etc/cert.pem", "pem pass", L"root", L"s3cret"}, 0},
        {"tls with odd texts",
         {1, 65535, 1, "/tmp/a \"b\"\nc.pem", "p\"w\nd\x01", L"Jürgen \x1F511", L"pa\"ss\nword"},
         1},
        // Any non-zero switch is stored as 1.
        {"switch 5", {80, 443, 5, "", "", L"x", L""}, 1},
        {"empty secrets", {81, 444, 0, "", "", L"someone", L""}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The cases run in turn on one store. Each overwrites every field of the one before, so
        // the "empty secrets" case shows an empty value replacing a stored one.
        ASSERT_EQ(0, CSettingsManager::SetHttpOptions(c.options));

        const CDataHttpOptions live = CSettingsManager::GetHttpOptions();
        EXPECT_EQ(c.options.httpPort, live.httpPort);
        EXPECT_EQ(c.options.httpsPort, live.httpsPort);
        EXPECT_EQ(c.expectedSSL, live.useSSL);
        EXPECT_EQ(c.options.certPath, live.certPath);
        EXPECT_EQ(c.options.certPassword, live.certPassword);
        EXPECT_EQ(c.options.adminName, live.adminName);
        EXPECT_EQ(c.options.adminPassword, live.adminPassword);

        const auto reloaded = Reload();
        int number = -1;
        EXPECT_TRUE(reloaded->GetInt("HttpPort", "HttpServer", 0, &number));
        EXPECT_EQ(static_cast<int>(c.options.httpPort), number);
        EXPECT_TRUE(reloaded->GetInt("HttpsPort", "HttpServer", 0, &number));
        EXPECT_EQ(static_cast<int>(c.options.httpsPort), number);
        EXPECT_TRUE(reloaded->GetInt("UseHttpSSL", "HttpServer", 0, &number));
        EXPECT_EQ(c.expectedSSL, number);
        // The "?" fallback makes a missing key fail the check instead of matching an empty
        // expected value.
        EXPECT_EQ(c.options.certPath, reloaded->GetStdString("CertPath", "HttpServer", "?"));
        EXPECT_EQ(c.options.adminName, reloaded->GetWString("AdminName", "HttpServer", L"?"));
        EXPECT_EQ(c.options.certPassword,
                  DecryptStored<std::string>(*reloaded, "CertPwd", "HttpServer"));
        EXPECT_EQ(c.options.adminPassword,
                  DecryptStored<std::wstring>(*reloaded, "AdminPwd", "HttpServer"));

        // The raw file is searched for each non-empty secret: the certificate password as its
        // narrow bytes, the admin password as its four-byte wide form. Empty ones are skipped,
        // since an empty pattern is found anywhere.
        const std::string file = ReadWholeFile(ConfigPath());
        if (!c.options.certPassword.empty()) {
            EXPECT_EQ(std::string::npos, file.find(c.options.certPassword));
        }
        if (!c.options.adminPassword.empty()) {
            EXPECT_EQ(std::string::npos, file.find(WideBytes(c.options.adminPassword)));
        }
    }
}

TEST_F(SettingsManagerTest, EmptyAdminNameSelectsTheDefaultPair) {
    bool created = false;
    // created is not checked here; the call makes sure a default password exists and returns it
    // for comparison.
    const std::wstring defaultPassword = CSettingsManager::EnsureDefaultAdminPassword(created);
    // An empty admin name makes the reader give back "admin" with the default password; the
    // "ignored" password passed in is not returned.
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions({8084, 8085, 0, "", "", L"", L"ignored"}));

    const CDataHttpOptions options = CSettingsManager::GetHttpOptions();
    EXPECT_EQ(L"admin", options.adminName);
    EXPECT_EQ(defaultPassword, options.adminPassword);
}

TEST_F(SettingsManagerTest, DefaultAdminPasswordIsMadeOnceAndKeptEncrypted) {
    // The fixture starts without the HttpServer settings; the password an
    // earlier case of this process made is forgotten too.
    CSettingsManager::ForgetDefaultAdminPassword();
    bool created = false;
    const std::wstring first = CSettingsManager::EnsureDefaultAdminPassword(created);
    ASSERT_TRUE(IsGeneratedPasswordForm(first));
    // created is true on the first call after forgetting, because a new password was made and
    // stored.
    ASSERT_TRUE(created);
    const auto reloaded = Reload();
    // The stored value decrypts to the password while its wide bytes are absent from the raw file,
    // so it is kept only encrypted.
    EXPECT_EQ(first, DecryptStored<std::wstring>(*reloaded, "DefaultAdminPwd", "HttpServer"));
    EXPECT_EQ(std::string::npos, ReadWholeFile(ConfigPath()).find(WideBytes(first)));
    bool again = true;
    // again starts true, so only a call that writes false into it passes: the second call returns
    // the same password without making a new one.
    EXPECT_EQ(first, CSettingsManager::EnsureDefaultAdminPassword(again));
    EXPECT_FALSE(again);
    // Never a fixed value in the log.
    EXPECT_EQ(std::string::npos, ReadWholeFile(CVRLog::GetLogFileName()).find(utf16_to_utf8(first)));
}

TEST_F(SettingsManagerTest, AStoredDefaultPasswordIsKeptOnlyInAGeneratedForm) {
    // An installation made when the password had four letters keeps it (its
    // user knows it); anything else stored there is replaced by a new one.
    struct Case {
        const wchar_t* stored;
        bool kept;
    };
    // Four or twelve lower-case letters are kept. Five letters, a capital, a digit or thirteen
    // letters are replaced by a newly generated password.
    const Case kCases[] = {
        {L"wxyz", true},          {L"abcdefghijkl", true}, {L"abcde", false},
        {L"Wxyz", false},         {L"abcdefghijk1", false}, {L"abcdefghijklm", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16_to_utf8(c.stored));
        // Forgetting before each write makes the next call read the stored value instead of one
        // held from the previous case.
        CSettingsManager::ForgetDefaultAdminPassword();
        ASSERT_TRUE(settings_secrets::WriteWideSecret("DefaultAdminPwd", "HttpServer", c.stored));
        // created starts opposite to the expected result, so a call that never writes the flag
        // fails the check.
        bool created = !c.kept;
        const std::wstring password = CSettingsManager::EnsureDefaultAdminPassword(created);
        EXPECT_EQ(!c.kept, created);
        if (c.kept) {
            EXPECT_EQ(c.stored, password);
        } else {
            EXPECT_TRUE(IsGeneratedPasswordForm(password));
        }
    }
    // Forgotten again at the end, so later tests do not inherit the last case's password.
    CSettingsManager::ForgetDefaultAdminPassword();
}

TEST_F(SettingsManagerTest, ServiceAndProxyOptionsRoundTrip) {
    struct ServiceCase {
        CDataServiceOptions options;
        signed char expectedEnable;
    };
    // Each case is {enable, port}. Enable 0 stays 0 and 1 stays 1, while -3 is stored and read as
    // 1, as any non-zero switch.
    const ServiceCase kService[] = {{{0, 40000}, 0}, {{1, 1}, 1}, {{-3, 33600}, 1}};
    for (const ServiceCase& c : kService) {
        SCOPED_TRACE(c.options.port);
        ASSERT_EQ(0, CSettingsManager::SetServiceOptions(c.options));
        const CDataServiceOptions live = CSettingsManager::GetServiceOptions();
        EXPECT_EQ(c.options.port, live.port);
        EXPECT_EQ(c.expectedEnable, live.enable);
        const auto reloaded = Reload();
        // The file keeps Enable as "1" or "0" and the port as its decimal text.
        EXPECT_EQ(c.expectedEnable ? "1" : "0", reloaded->GetStdString("Enable", "Service", "?"));
        EXPECT_EQ(std::to_string(c.options.port), reloaded->GetStdString("Port", "Service", "?"));
    }

    // The third proxy has port -1, which must round-trip unchanged, and a password made of one
    // character beyond the 16-bit range.
    const CDataIConnOptions kProxies[] = {
        {true, L"proxy.example", 3128, true, L"ütf user", L"p\"a\nss"},
        {false, L"", 0, false, L"", L""},
        {true, L"h", -1, false, L"u", L"\x1F600"},
    };
    for (const CDataIConnOptions& p : kProxies) {
        SCOPED_TRACE(utf16_to_utf8(p.host));
        ASSERT_EQ(0, CSettingsManager::SetIConnOptions(p));
        const CDataIConnOptions live = CSettingsManager::GetIConnOptions();
        EXPECT_EQ(p.useProxy, live.useProxy);
        EXPECT_EQ(p.host, live.host);
        EXPECT_EQ(p.port, live.port);
        EXPECT_EQ(p.useAuth, live.useAuth);
        EXPECT_EQ(p.userName, live.userName);
        EXPECT_EQ(p.password, live.password);
        const auto reloaded = Reload();
        EXPECT_EQ(p.useProxy ? "1" : "0",
                  reloaded->GetStdString("ProxyUse", "ConnectionSettings", "?"));
        EXPECT_EQ(p.host, reloaded->GetWString("ProxyHost", "ConnectionSettings", L"?"));
        EXPECT_EQ(p.password,
                  DecryptStored<std::wstring>(*reloaded, "ProxyPassword", "ConnectionSettings"));
        // The plaintext search is skipped for the empty password, since an empty pattern always
        // matches.
        if (!p.password.empty()) {
            EXPECT_EQ(std::string::npos, ReadWholeFile(ConfigPath()).find(WideBytes(p.password)));
        }
    }
}

TEST_F(SettingsManagerTest, ReadersFallBackOnOddStoredValues) {
    struct Case {
        const char* name;
        const char* path;
        const char* stored;
    };
    const Case kStored[] = {
        {"UseHttpSSL", "HttpServer", "257"},  // only the low byte counts: 1
        {"HttpPort", "HttpServer", "not a number"},
        {"ProxyUse", "ConnectionSettings", "2"},  // only exactly 1 is on
        {"ProxyUseAuth", "ConnectionSettings", "1"},
        {"ProxyPort", "ConnectionSettings", "99999999999"},
        {"Enable", "Service", "x"},
    };
    for (const Case& c : kStored) {
        // The values are written as plain text where numbers or switches are expected, to exercise
        // each reader's fallback.
        ASSERT_TRUE(CVRSettings::SetStdString(c.name, c.path, c.stored, true)) << c.name;
    }
    const CDataHttpOptions http = CSettingsManager::GetHttpOptions();
    EXPECT_EQ(1, http.useSSL);
    // The unreadable "not a number" falls back to the default 8084.
    EXPECT_EQ(8084u, http.httpPort);
    const CDataIConnOptions proxy = CSettingsManager::GetIConnOptions();
    EXPECT_FALSE(proxy.useProxy);
    // ProxyUseAuth "1" is on, while ProxyUse "2" stays off. The oversized "99999999999" reads as
    // port 0, and Enable "x" reads as the default 1.
    EXPECT_TRUE(proxy.useAuth);
    EXPECT_EQ(0, proxy.port);
    EXPECT_EQ(1, CSettingsManager::GetServiceOptions().enable);
}

TEST_F(SettingsManagerTest, UndecryptableSecretReadsEmptyAndIsLogged) {
    const std::string secret = "topsecret-proxy";
    // Valid options are saved first, so the stored password has a place that the damaged bytes
    // then overwrite.
    ASSERT_EQ(0, CSettingsManager::SetIConnOptions({true, L"h", 1, true, L"u", L"x"}));
    // Damaged bytes: a whole block that is not a valid stored value, and a
    // value whose length is not a multiple of the block.
    const std::vector<std::vector<unsigned char>> kDamaged = {
        std::vector<unsigned char>(16, 0xAB),
        std::vector<unsigned char>(secret.begin(), secret.end()),
    };
    // Each damaged value makes the password read as empty and logs the key path, but never the
    // secret. The second value is the secret's own 15 plain bytes, so the log must not echo what
    // it failed to decrypt.
    for (const auto& bytes : kDamaged) {
        SCOPED_TRACE(bytes.size());
        ASSERT_TRUE(CVRSettings::SetBinary("ProxyPassword", "ConnectionSettings", bytes, true));
        EXPECT_EQ(L"", CSettingsManager::GetIConnOptions().password);
        const std::string log = ReadWholeFile(CVRLog::GetLogFileName());
        EXPECT_NE(std::string::npos, log.find("ConnectionSettings/ProxyPassword"));
        EXPECT_EQ(std::string::npos, log.find(secret));
    }
}
