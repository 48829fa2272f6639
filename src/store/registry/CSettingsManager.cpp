// The settings keys other than the device registry: storage folder,
// language, server name and identifier, the three option records and the
// installation's default administrator password. The registry lives in
// CSettingsManagerDevices.cpp.

#include "store/CSettingsManager.h"

#include <errno.h>
#include <string.h>

#include "foundation/AppPaths.h"
#include "foundation/AutoSection.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/SystemRandom.h"
#include "foundation/TextHelpers.h"
#include "store/SyncDefaults.h"
#include "store/detail/SettingsKeys.h"
#include "store/detail/SettingsSecrets.h"

using namespace settings_keys;

namespace {

// The default password's form: lower-case ASCII letters, twelve of them
// (about 56 bits). Installations made with the four-letter form keep theirs,
// since every start prints it and the user may have stored it; the site
// asks them to set a login of their own.
constexpr size_t kDefaultPasswordLength = 12;
constexpr size_t kOlderDefaultPasswordLength = 4;
constexpr unsigned kAlphabetSize = 26;
// Bytes at or above this are dropped so that every letter is equally likely
// (256 is not a multiple of 26).
constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabetSize;

// Guards g_defaultPassword and the one-time creation of the stored default,
// so that two threads never make two different passwords.
utils::CAutoSection g_defaultPasswordLock;
// The default password once known in this process. Kept even when it could
// not be stored, so the web login and the message shown at start agree.
std::wstring g_defaultPassword;

int ReadInt(const char* name, const char* path, int defaultValue) {
    int number = defaultValue;
    (void)CVRSettings::GetInt(name, path, defaultValue, &number, true);
    return number;
}

bool ReadBool(const char* name, const char* path, bool defaultValue) {
    bool flag = defaultValue;
    (void)CVRSettings::GetBool(name, path, defaultValue, &flag, true);
    return flag;
}

bool IsDefaultPasswordForm(const std::wstring& text) {
    if (text.size() != kDefaultPasswordLength && text.size() != kOlderDefaultPasswordLength) {
        return false;
    }
    for (wchar_t c : text) {
        if (c < L'a' || c > L'z') {
            return false;
        }
    }
    return true;
}

// Fills `bytes` from the kernel's random source. False (logged) when it
// cannot.
bool FillRandom(unsigned char* bytes, size_t count) {
    if (!FillRandomBytes(bytes, count)) {
        CVRLog::LogData(std::string("Settings: getrandom for the default password failed: ") +
                        strerror(errno));
        return false;
    }
    return true;
}

// kDefaultPasswordLength letters drawn uniformly; empty when no random bytes could be had.
std::wstring MakeDefaultPassword() {
    std::wstring password;
    unsigned char pool[32];
    while (password.size() < kDefaultPasswordLength) {
        if (!FillRandom(pool, sizeof(pool))) {
            return std::wstring();
        }
        for (unsigned char byte : pool) {
            if (byte < kUnbiasedLimit && password.size() < kDefaultPasswordLength) {
                password.push_back(static_cast<wchar_t>(L'a' + byte % kAlphabetSize));
            }
        }
    }
    return password;
}

}  // namespace

std::wstring CSettingsManager::RetrieveMainFolderPath() {
    return CVRSettings::GetWString(STR_MAIN_FOLDER, STR_MEDIA_NS, GetDefaultMainFolderPathW(), true);
}

int CSettingsManager::SaveMainFolderPath(const std::wstring& path) {
    return ResultOf(CVRSettings::SetWString(STR_MAIN_FOLDER, STR_MEDIA_NS, path, true));
}

std::wstring CSettingsManager::RetrieveMarkedFolderPath() {
    return CVRSettings::GetWString(STR_MARKED_FOLDER, STR_MEDIA_NS, std::wstring(), true);
}

int CSettingsManager::SaveMarkedFolderPath(const std::wstring& path) {
    return ResultOf(CVRSettings::SetWString(STR_MARKED_FOLDER, STR_MEDIA_NS, path, true));
}

std::wstring CSettingsManager::RetrieveMarkedFolderMount() {
    return CVRSettings::GetWString(STR_MARKED_MOUNT, STR_MEDIA_NS, std::wstring(), true);
}

int CSettingsManager::SaveMarkedFolderMount(const std::wstring& mount) {
    return ResultOf(CVRSettings::SetWString(STR_MARKED_MOUNT, STR_MEDIA_NS, mount, true));
}

std::string CSettingsManager::RetrieveInterfaceLanguage() {
    return CVRSettings::GetStdString(STR_INTERFACE_LANG, STR_MEDIA_NS, strUnknownLanguage, true);
}

int CSettingsManager::SaveInterfaceLanguage(const std::string& language) {
    return ResultOf(CVRSettings::SetStdString(STR_INTERFACE_LANG, STR_MEDIA_NS, language, true));
}

std::wstring CSettingsManager::GetServerName() {
    return CVRSettings::GetWString(STR_SERVER_NAME, STR_MEDIA_NS, GetThisComputerName(), true);
}

int CSettingsManager::SetServerName(const std::wstring& name) {
    return ResultOf(CVRSettings::SetWString(STR_SERVER_NAME, STR_MEDIA_NS, name, true));
}

std::string CSettingsManager::GetServerIdentifier() {
    return CVRSettings::GetStdString(STR_SERVER_ID, STR_MEDIA_NS, std::string(), true);
}

int CSettingsManager::SetServerIdentifier(const std::string& identifier) {
    return ResultOf(CVRSettings::SetStdString(STR_SERVER_ID, STR_MEDIA_NS, identifier, true));
}

CDataHttpOptions CSettingsManager::GetHttpOptions() {
    CDataHttpOptions options;
    const char* ns = g_strHttpSettingNameSpace;
    // Only the low byte counts, as in the one-byte field it fills.
    options.useSSL = static_cast<signed char>(
        static_cast<unsigned char>(static_cast<unsigned>(ReadInt(g_strUseHttpSSL, ns, 0)) & 0xFFu));
    options.httpPort = static_cast<unsigned int>(ReadInt(g_strHttpPort, ns, kDefaultHttpPort));
    options.httpsPort = static_cast<unsigned int>(ReadInt(g_strHttpsPort, ns, kDefaultHttpsPort));
    options.certPassword = settings_secrets::ReadNarrowSecret(g_strCertPassword, ns);
    options.certPath = CVRSettings::GetStdString(g_strCertFilePath, ns, std::string(), true);
    options.adminName = CVRSettings::GetWString(g_strAdminUserName, ns, std::wstring(), true);
    if (options.adminName.empty()) {
        options.adminName = wstrDefaultAdmin;
        bool created = false;
        options.adminPassword = EnsureDefaultAdminPassword(created);
        if (created) {
            // Nobody was shown this one; the executable shows the password
            // it gets at start, so this only happens when it did not ask.
            CVRLog::LogData("Settings: a default administrator password was made while reading the "
                            "web options; it was not shown");
        }
    } else {
        options.adminPassword = settings_secrets::ReadWideSecret(g_strAdminPassword, ns);
    }
    return options;
}

bool CSettingsManager::UsesDefaultAdminLogin() {
    return CVRSettings::GetWString(g_strAdminUserName, g_strHttpSettingNameSpace, std::wstring(),
                                   true)
        .empty();
}

int CSettingsManager::SetHttpOptions(const CDataHttpOptions& options) {
    const char* ns = g_strHttpSettingNameSpace;
    CVRSettingsTransaction transaction;
    bool ok = CVRSettings::SetInt(g_strUseHttpSSL, ns, options.useSSL != 0 ? 1 : 0, true);
    ok = CVRSettings::SetInt(g_strHttpPort, ns, options.httpPort, true) && ok;
    ok = CVRSettings::SetInt(g_strHttpsPort, ns, options.httpsPort, true) && ok;
    ok = CVRSettings::SetStdString(g_strCertFilePath, ns, options.certPath, true) && ok;
    ok = settings_secrets::WriteNarrowSecret(g_strCertPassword, ns, options.certPassword) && ok;
    ok = CVRSettings::SetWString(g_strAdminUserName, ns, options.adminName, true) && ok;
    ok = settings_secrets::WriteWideSecret(g_strAdminPassword, ns, options.adminPassword) && ok;
    // A secret that could not be encrypted refuses the whole change (the
    // transaction rolls back), so 1002 always leaves the options as they
    // were.
    return ResultOf(ok && transaction.Commit());
}

CDataServiceOptions CSettingsManager::GetServiceOptions() {
    CDataServiceOptions options;
    options.port = static_cast<unsigned int>(ReadInt(g_port, g_Service, kDefaultServicePort));
    options.enable = ReadBool(g_enable, g_Service, true) ? 1 : 0;
    return options;
}

int CSettingsManager::SetServiceOptions(const CDataServiceOptions& options) {
    CVRSettingsTransaction transaction;
    bool ok = CVRSettings::SetInt(g_port, g_Service, options.port, true);
    ok = CVRSettings::SetBool(g_enable, g_Service, options.enable != 0, true) && ok;
    return ResultOf(ok && transaction.Commit());
}

CDataIConnOptions CSettingsManager::GetIConnOptions() {
    const char* ns = g_strConnectionNameSpace;
    CDataIConnOptions options;
    // Only the integer 1 switches these on (a stored "2" reads as off).
    options.useProxy = ReadInt(g_strProxyUse, ns, 0) == 1;
    options.host = CVRSettings::GetWString(g_strProxyHost, ns, std::wstring(), true);
    options.port = ReadInt(g_strProxyPort, ns, 0);
    options.useAuth = ReadInt(g_strProxyUseAuth, ns, 0) == 1;
    options.userName = CVRSettings::GetWString(g_strProxyUser, ns, std::wstring(), true);
    options.password = settings_secrets::ReadWideSecret(g_strProxyPassword, ns);
    return options;
}

int CSettingsManager::SetIConnOptions(const CDataIConnOptions& options) {
    const char* ns = g_strConnectionNameSpace;
    CVRSettingsTransaction transaction;
    bool ok = CVRSettings::SetBool(g_strProxyUse, ns, options.useProxy, true);
    ok = CVRSettings::SetWString(g_strProxyHost, ns, options.host, true) && ok;
    ok = CVRSettings::SetInt(g_strProxyPort, ns, options.port, true) && ok;
    ok = CVRSettings::SetBool(g_strProxyUseAuth, ns, options.useAuth, true) && ok;
    ok = CVRSettings::SetWString(g_strProxyUser, ns, options.userName, true) && ok;
    ok = settings_secrets::WriteWideSecret(g_strProxyPassword, ns, options.password) && ok;
    return ResultOf(ok && transaction.Commit());
}

void CSettingsManager::ForgetDefaultAdminPassword() {
    utils::CAutoLock lock(g_defaultPasswordLock);
    g_defaultPassword.clear();
}

std::wstring CSettingsManager::EnsureDefaultAdminPassword(bool& created) {
    created = false;
    utils::CAutoLock lock(g_defaultPasswordLock);
    if (!g_defaultPassword.empty()) {
        return g_defaultPassword;
    }
    const std::wstring stored =
        settings_secrets::ReadWideSecret(g_strDefaultAdminPassword, g_strHttpSettingNameSpace);
    if (IsDefaultPasswordForm(stored)) {
        g_defaultPassword = stored;
        return g_defaultPassword;
    }
    if (!stored.empty()) {
        CVRLog::LogData("Settings: the stored default administrator password is malformed; "
                        "a new one is made");
    }
    const std::wstring fresh = MakeDefaultPassword();
    if (fresh.empty()) {
        // No password rather than a guessable one; an empty password must
        // never open the web login.
        return fresh;
    }
    if (!settings_secrets::WriteWideSecret(g_strDefaultAdminPassword, g_strHttpSettingNameSpace,
                                           fresh)) {
        CVRLog::LogData("Settings: the default administrator password could not be saved; it "
                        "holds until the server stops");
    }
    g_defaultPassword = fresh;
    created = true;
    return g_defaultPassword;
}
