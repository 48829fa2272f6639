// The device registry of CSettingsManager: admission of a device, look-up by
// MAC, the device list, property and date changes, saves and unlinking. One
// namespace "Devices/DeviceN" per device; the number is only a slot, never
// an identity: a device is found by comparing its stored MAC.

#include <atomic>
#include <string>
#include <vector>

#include "foundation/AutoSection.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/SettingsNameRules.h"
#include "store/CSettingsManager.h"
#include "store/CSyncDate.h"
#include "store/NameChecks.h"
#include "store/SyncDefaults.h"
#include "store/detail/SettingsKeys.h"

using namespace settings_keys;

namespace {

// Answers for the device folders while no storage folder owner has
// registered: nothing can be made, so every device is refused.
class CNoDeviceFolders final : public IDeviceFolders {
public:
    int CheckDeviceStorage(const std::wstring& /*name*/) override {
        CVRLog::LogData("Settings: no storage folder to make a device's folders in");
        return result::kStorageNotFound;
    }
    bool RenameDevice(const std::wstring& /*oldName*/, const std::wstring& /*newName*/) override {
        return false;
    }
};

CNoDeviceFolders g_noDeviceFolders;
std::atomic<IDeviceFolders*> g_deviceFolders{&g_noDeviceFolders};

IDeviceFolders& Folders() { return *g_deviceFolders.load(); }

// Serialises every registry operation that looks a device up and then
// changes it. Without it two new devices authorised at once could both take
// the first free number, and a date or property write racing an unlink
// would bring back a partial namespace without a MAC. Held only while the
// tree is read or changes in memory, never while the file is written or a
// device's folders are moved or made: the writers
// open a settings transaction first (so they also wait for one another)
// and commit it once they have let this lock go, and the transfer date,
// which every received file sets, takes this lock alone. Taken after a
// transaction's start, before the settings tree's lock; never held while
// the storage manager's lock is taken.
utils::CAutoSection g_registryLock;

// Names of saves that the settings file cannot carry as they stand, and
// names that begin with this prefix, are stored as the prefix followed by
// the hex digits of their UTF-8 bytes. A plain name never begins with the
// prefix, so the two forms never collide and every name round-trips.
constexpr char kEncodedSavePrefix[] = "x_";

constexpr char kNotifyProperty[] = "Notify";

std::string SavesPath(const std::string& key) {
    return key + "/" + STR_SAVESLIST_NS;
}

std::string EncodeSaveName(const std::string& name) {
    const bool plain = !name.empty() && IsStorableValueName(name) &&
                       name.compare(0, sizeof(kEncodedSavePrefix) - 1, kEncodedSavePrefix) != 0;
    if (plain) {
        return name;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string encoded = kEncodedSavePrefix;
    encoded.reserve(encoded.size() + name.size() * 2);
    for (unsigned char c : name) {
        encoded.push_back(kHex[c >> 4]);
        encoded.push_back(kHex[c & 0x0F]);
    }
    return encoded;
}

// Every setter rewrites the whole settings file, and every authorisation
// reads it: a device's saves must stay small beside it. A device's total is
// counted as the settings file holds it (names, quoting and the continuation
// lines of line feeds included), so the file's size is bounded whatever the
// values hold; it leaves room for one value of the largest size with its
// line. Saves stored before these bounds are kept, and may be replaced by
// ones that do not make the total grow; only growth past a bound is refused.
constexpr size_t kMaxSaveValueBytes = 1024 * 1024;
constexpr size_t kMaxSaveNameBytes = 1024;
constexpr size_t kMaxSavesPerDevice = 1000;
constexpr size_t kMaxSaveFileBytesPerDevice = kMaxSaveValueBytes + 4 * 1024;

// True when storing a value of `value` under the encoded `name` keeps the
// device's saves within every bound; false after a log line.
// REQUIRES: g_registryLock held.
bool SaveFitsBounds(const std::string& key, const std::string& name, const std::string& value,
                    const std::string& mac) {
    const auto refuse = [&mac](const std::string& why) {
        CVRLog::LogData("Settings: save of device " + mac + " refused: " + why);
        return false;
    };
    if (value.size() > kMaxSaveValueBytes) {
        return refuse("value of " + std::to_string(value.size()) + " bytes (at most " +
                      std::to_string(kMaxSaveValueBytes) + ")");
    }
    if (name.size() > kMaxSaveNameBytes) {
        return refuse("name of " + std::to_string(name.size()) + " bytes");
    }
    const std::string path = SavesPath(key);
    size_t count = 0;
    size_t others = 0;    // file bytes of every save but the one named
    size_t replaced = 0;  // file bytes of the save the new one replaces
    bool replaces = false;
    for (const std::string& stored : CVRSettings::GetValuesNames(path, true)) {
        const size_t bytes = CVRSettings::FileBytesOfValue(
            stored, path, CVRSettings::GetStdString(stored, path, std::string(), true));
        if (stored == name) {
            replaces = true;  // its old bytes give way to the new ones
            replaced = bytes;
            continue;
        }
        ++count;
        others += bytes;
    }
    if (!replaces && count >= kMaxSavesPerDevice) {
        return refuse("the device has " + std::to_string(count) + " saves already");
    }
    const size_t total = others + CVRSettings::FileBytesOfValue(name, path, value);
    if (total > kMaxSaveFileBytesPerDevice && total > others + replaced) {
        return refuse("its saves would take " + std::to_string(total) +
                      " bytes of the settings file (at most " +
                      std::to_string(kMaxSaveFileBytesPerDevice) + ")");
    }
    return true;
}

int ReadInt(const char* name, const std::string& key, int defaultValue) {
    int number = defaultValue;
    (void)CVRSettings::GetInt(name, key, defaultValue, &number, true);
    return number;
}

bool ReadBool(const char* name, const std::string& key, bool defaultValue) {
    bool flag = defaultValue;
    (void)CVRSettings::GetBool(name, key, defaultValue, &flag, true);
    return flag;
}

std::string ReadDate(const char* name, const std::string& key) {
    return CVRSettings::GetStdString(name, key, strUnknownDate, true);
}

// The values every reader takes from a device's namespace. An empty key
// (no such device) gives every default without touching the store, whose
// empty path would name its root.
void ReadStoredDetails(const std::string& key, CSyncDevice& device) {
    if (key.empty()) {
        device.SetLastSyncDate(strUnknownDate);
        device.SetDeviceDisplay(kDefaultDisplayWidth, kDefaultDisplayHeight);
        device.shouldBeNotified = true;
        device.allowBrowsing = true;
        device.type = static_cast<DeviceType>(kDefaultDeviceType);
        device.os = static_cast<DeviceOS>(kDefaultDeviceOS);
        return;
    }
    device.type = static_cast<DeviceType>(ReadInt(STR_DEVICE_TYPE, key, kDefaultDeviceType));
    device.os = static_cast<DeviceOS>(ReadInt(STR_DEVICE_OS, key, kDefaultDeviceOS));
    device.SetLastSyncDate(ReadDate(STR_SYNC_DATE, key));
    device.SetDeviceDisplay(ReadInt(STR_DISPLAY_WIDTH, key, kDefaultDisplayWidth),
                            ReadInt(STR_DISPLAY_HEIGHT, key, kDefaultDisplayHeight));
    device.shouldBeNotified = ReadBool(STR_SHOULD_BE_NOTIFIED, key, true);
    device.allowBrowsing = ReadBool(STR_ALLOW_BROWSING, key, true);
}

std::string DevicesListPath() {
    return STR_DEVICES_LIST;
}

// Sets a new device's namespace; its authorisation date is the moment of
// this first admission. REQUIRES: the caller's settings transaction open,
// g_registryLock held.
void RegisterNewDevice(const std::string& key, const CSyncDevice& device) {
    (void)CVRSettings::SetWString(STR_DEVICE_NAME, key, device.name, true);
    (void)CVRSettings::SetStdString(STR_DEVICE_MAC, key, device.mac, true);
    (void)CVRSettings::SetInt(STR_DEVICE_TYPE, key, device.type, true);
    (void)CVRSettings::SetInt(STR_DEVICE_OS, key, device.os, true);
    (void)CVRSettings::SetStdString(STR_SYNC_DATE, key, strUnknownDate, true);
    (void)CVRSettings::SetStdString(STR_AUTH_DATE, key, CSyncDate::GetThisMoment(), true);
    (void)CVRSettings::SetStdString(STR_TRANSFER_DATE, key, strUnknownDate, true);
    (void)CVRSettings::SetInt(STR_DISPLAY_WIDTH, key, device.displayWidth, true);
    (void)CVRSettings::SetInt(STR_DISPLAY_HEIGHT, key, device.displayHeight, true);
    (void)CVRSettings::SetBool(STR_SHOULD_BE_NOTIFIED, key, true, true);
    (void)CVRSettings::SetBool(STR_ALLOW_BROWSING, key, true, true);
    // A new device starts at the default priority whatever it asked for.
    (void)CVRSettings::SetInt(STR_SYNC_PRIORITY, key, kDefaultSyncPriority, true);
}

// Moves a known device's folder to the name its request carries, when that
// name differs from `storedName` and the folder can follow; otherwise the
// record keeps the stored name. Nothing is written to the settings.
// Returns the stored name when the folder moved (so the move can be undone),
// else empty. Called without g_registryLock: a move can take a while, and
// the caller's open transaction keeps every other registry writer out.
std::wstring FollowNewName(const std::wstring& storedName, CSyncDevice& device) {
    if (storedName == device.name) {
        return std::wstring();
    }
    // A registration without a stored name has no folder to move; moving
    // "storage/<empty>" would move the storage folder itself.
    if (storedName.empty()) {
        return std::wstring();
    }
    if (Folders().RenameDevice(storedName, device.name)) {
        return storedName;
    }
    CVRLog::LogData("Settings: the folder of device " + device.mac +
                    " could not follow its new name; it keeps its stored name");
    device.name = storedName;
    return std::wstring();
}

// Completes a known, admitted device's record from its namespace and sets
// the changes a request makes: its name, its priority and the
// authorisation date. REQUIRES: the caller's settings transaction open,
// g_registryLock held.
void RefreshKnownDevice(const std::string& key, CSyncDevice& device) {
    if (CVRSettings::GetWString(STR_DEVICE_NAME, key, L"", true) != device.name) {
        (void)CVRSettings::SetWString(STR_DEVICE_NAME, key, device.name, true);
    }
    ReadStoredDetails(key, device);
    device.SetLastTransferDate(ReadDate(STR_TRANSFER_DATE, key));
    device.SetLastAuthDate(ReadDate(STR_AUTH_DATE, key));
    (void)CVRSettings::SetInt(STR_SYNC_PRIORITY, key, device.priority, true);
    (void)CVRSettings::SetStdString(STR_AUTH_DATE, key, CSyncDate::GetThisMoment(), true);
}

// After the settings refused a known device's new name: its folder goes
// back to the stored name, and the connection goes on under that name, as
// when the folder could not follow. Another admission of the same device
// may have stored the new name meanwhile; the folder then stays. The
// transaction keeps the other writers out while the folder moves, so the
// registry lock is held only for the look-up.
void ReturnToStoredName(CSyncDevice& device, const std::wstring& storedName) {
    CVRSettingsTransaction transaction;
    {
        utils::CAutoLock lock(g_registryLock);
        const std::string key = CSettingsManager::GetKeyForDeviceMAC(device.mac);
        if (key.empty() ||
            CVRSettings::GetWString(STR_DEVICE_NAME, key, L"", true) != storedName) {
            return;
        }
    }
    if (!Folders().RenameDevice(device.name, storedName)) {
        CVRLog::LogData("Settings: the folder of device " + device.mac +
                        " could not be moved back to its stored name");
        return;
    }
    device.name = storedName;
}

}  // namespace

void CSettingsManager::SetDeviceFolders(IDeviceFolders* folders) {
    g_deviceFolders.store(folders != nullptr ? folders : &g_noDeviceFolders);
}

std::string CSettingsManager::GetKeyForDeviceMAC(const std::string& mac) {
    for (const std::string& child : CVRSettings::GetSubNameSpaces(DevicesListPath(), true)) {
        const std::string key = STR_DEVICES_NS + child;
        if (CVRSettings::GetStdString(STR_DEVICE_MAC, key, std::string(), true) == mac) {
            return key;
        }
    }
    return std::string();
}

bool CSettingsManager::IsDeviceNameAvailable(const std::wstring& name, const std::string& mac) {
    if (name.empty() || mac.empty()) {
        return false;
    }
    for (const std::string& child : CVRSettings::GetSubNameSpaces(DevicesListPath(), true)) {
        const std::string key = STR_DEVICES_NS + child;
        if (CVRSettings::GetWString(STR_DEVICE_NAME, key, L"", true) == name &&
            CVRSettings::GetStdString(STR_DEVICE_MAC, key, std::string(), true) != mac) {
            return false;
        }
    }
    return true;
}

std::string CSettingsManager::GenerateNSKey(std::string prefix, std::string parent) {
    std::string listPath = parent;
    while (!listPath.empty() && (listPath.back() == '/' || listPath.back() == '\\')) {
        listPath.pop_back();
    }
    const std::vector<std::string> children = CVRSettings::GetSubNameSpaces(listPath, true);
    // Among children.size() + 1 candidates one is always free.
    for (size_t n = 0;; ++n) {
        const std::string name = prefix + std::to_string(n);
        bool taken = false;
        for (const std::string& child : children) {
            if (child == name) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            return parent + name;
        }
    }
}

int CSettingsManager::AuthoriseDevice(CSyncDevice& device, AuthorizationResponse& /*response*/,
                                      const bool& pinCorrect) {
    if (device.name == wstrUnknownDevice || device.mac == strUnknownMac) {
        return result::kPlaceholderDevice;
    }
    // Whatever is refused leaves the settings as they were: only an
    // admitted device is registered or has its record changed, and all of
    // it is written once, by the commit. The open transaction keeps every
    // other registry writer out until then, so what the first look-up
    // finds still holds once the folders are made; the registry lock is
    // held only for the look-up and for the change in memory, never while
    // folders are moved or made (uploads take it for every file).
    CVRSettingsTransaction transaction;
    std::string key;
    std::wstring storedName;
    {
        utils::CAutoLock lock(g_registryLock);
        // The name is checked before the PIN: a taken name is refused even
        // for a device that could not have registered anyway.
        if (!IsDeviceNameAvailable(device.name, device.mac)) {
            return result::kDuplicateDeviceName;
        }
        key = GetKeyForDeviceMAC(device.mac);
        if (!key.empty()) {
            storedName = CVRSettings::GetWString(STR_DEVICE_NAME, key, L"", true);
        }
    }
    std::wstring movedFrom;
    bool registered = false;
    if (!key.empty()) {
        movedFrom = FollowNewName(storedName, device);
        const int storage = Folders().CheckDeviceStorage(device.name);
        if (storage != result::kOk) {
            if (!movedFrom.empty() &&
                !Folders().RenameDevice(device.name, movedFrom)) {
                CVRLog::LogData("Settings: the folder of device " + device.mac +
                                " could not be moved back to its stored name");
            }
            return storage;
        }
        utils::CAutoLock lock(g_registryLock);
        RefreshKnownDevice(key, device);
    } else {
        if (!pinCorrect) {
            return result::kBadPin;
        }
        // The MAC names the device's registry file; one that cannot never
        // becomes a registration.
        if (!fs_ops::IsSafeName(device.mac)) {
            CVRLog::LogData("Settings: refused a new device whose MAC is no usable file name");
            return result::kFilesystemError;
        }
        const int storage = Folders().CheckDeviceStorage(device.name);
        if (storage != result::kOk) {
            return storage;
        }
        utils::CAutoLock lock(g_registryLock);
        key = GenerateNSKey(STR_DEVICE, STR_DEVICES_NS);
        RegisterNewDevice(key, device);
        registered = true;
    }
    if (transaction.Commit()) {
        return result::kOk;
    }
    if (registered) {
        // A device admitted without a registration on the disk would be
        // unknown after a restart, its PIN spent: it is refused instead.
        CVRLog::LogData("Settings: registering device " + device.mac +
                        " could not be saved to the file; it is not registered");
        return result::kSettingsNotSaved;
    }
    // The device stays admitted under its stored registration, which the
    // file holds; only this admission's changes are gone.
    CVRLog::LogData("Settings: the name, priority and authorisation date of device " +
                    device.mac + " could not be saved to the file; the stored ones stay");
    if (!movedFrom.empty()) {
        ReturnToStoredName(device, movedFrom);
    }
    return result::kOk;
}

CSyncDevice CSettingsManager::GetDeviceByMAC(const std::string& mac) {
    CSyncDevice device(wstrUnknownDevice, strUnknownMac);
    device.mac = mac;
    const std::string key = GetKeyForDeviceMAC(mac);
    ReadStoredDetails(key, device);
    if (key.empty()) {
        device.SetLastTransferDate(strUnknownDate);
        device.SetLastAuthDate(strUnknownDate);
        device.priority = static_cast<SyncPriority>(kDefaultSyncPriority);
        return device;
    }
    device.name = CVRSettings::GetWString(STR_DEVICE_NAME, key, wstrUnknownDevice, true);
    device.SetLastTransferDate(ReadDate(STR_TRANSFER_DATE, key));
    device.SetLastAuthDate(ReadDate(STR_AUTH_DATE, key));
    device.priority =
        static_cast<SyncPriority>(ReadInt(STR_SYNC_PRIORITY, key, kDefaultSyncPriority));
    return device;
}

std::vector<CSyncDevice> CSettingsManager::GetDevicesInfo() {
    std::vector<CSyncDevice> devices;
    for (const std::string& child : CVRSettings::GetSubNameSpaces(DevicesListPath(), true)) {
        const std::string key = STR_DEVICES_NS + child;
        CSyncDevice device(wstrUnknownDevice, strUnknownMac);
        device.name = CVRSettings::GetWString(STR_DEVICE_NAME, key, wstrUnknownDevice, true);
        device.mac = CVRSettings::GetStdString(STR_DEVICE_MAC, key, strUnknownMac, true);
        ReadStoredDetails(key, device);
        // The site shows it for a device whose sync never completed.
        device.SetLastTransferDate(ReadDate(STR_TRANSFER_DATE, key));
        device.priority =
            static_cast<SyncPriority>(ReadInt(STR_SYNC_PRIORITY, key, kDefaultSyncPriority));
        devices.push_back(std::move(device));
    }
    return devices;
}

int CSettingsManager::SetDeviceProperty(const std::string& mac, const std::string& property,
                                        const int& value) {
    CVRSettingsTransaction transaction;
    {
        utils::CAutoLock lock(g_registryLock);
        const std::string key = GetKeyForDeviceMAC(mac);
        if (key.empty()) {
            return result::kFailed;
        }
        // Only the exact name "Notify" selects notifications; the web page
        // sends every other switch for browsing.
        const char* name =
            property == kNotifyProperty ? STR_SHOULD_BE_NOTIFIED : STR_ALLOW_BROWSING;
        (void)CVRSettings::SetBool(name, key, value != 0, true);
    }
    return ResultOf(transaction.Commit());
}

int CSettingsManager::SaveLastSyncDateForDevice(const std::string& mac, const std::string& date) {
    CVRSettingsTransaction transaction;
    {
        utils::CAutoLock lock(g_registryLock);
        const std::string key = GetKeyForDeviceMAC(mac);
        if (key.empty()) {
            return result::kSettingsNotSaved;
        }
        (void)CVRSettings::RemoveNameSpace(key + "/" + STR_DOWNLOADLIST_NS, true);
        (void)CVRSettings::SetStdString(STR_SYNC_DATE, key, date, true);
    }
    // The one write of the end of a sync, which also carries the transfer
    // dates of the files it brought.
    return ResultOf(transaction.Commit());
}

int CSettingsManager::SaveLastTransferDateForDevice(const std::string& mac,
                                                    const std::string& date) {
    {
        utils::CAutoLock lock(g_registryLock);
        const std::string key = GetKeyForDeviceMAC(mac);
        if (key.empty()) {
            return result::kSettingsNotSaved;
        }
        (void)CVRSettings::SetStdStringDeferred(STR_TRANSFER_DATE, key, date);
    }
    // Outside the registry lock: the write waits for other writers.
    CVRSettings::WriteDeferredIfDue();
    return result::kOk;
}

bool CSettingsManager::SaveHeldTransferDates() {
    return CVRSettings::WriteDeferred();
}

int CSettingsManager::UnlinkDevice(const std::string& mac) {
    if (mac == strUnknownMac) {
        return result::kPlaceholderDevice;
    }
    CVRSettingsTransaction transaction;
    std::string key;
    {
        utils::CAutoLock lock(g_registryLock);
        key = GetKeyForDeviceMAC(mac);
        if (key.empty()) {
            return result::kFailed;
        }
        (void)CVRSettings::RemoveNameSpace(key, true);
    }
    if (!transaction.Commit()) {
        CVRLog::LogData("Settings: removing device " + mac + " (" + key +
                        ") could not be saved to the file; the device stays registered");
        return result::kSettingsNotSaved;
    }
    return result::kOk;
}

int CSettingsManager::GetSaves(CRequestSaves& saves, const std::string& mac) {
    const std::string key = GetKeyForDeviceMAC(mac);
    if (key.empty()) {
        return result::kSettingsNotSaved;
    }
    saves.value =
        CVRSettings::GetStdString(EncodeSaveName(saves.name), SavesPath(key), std::string(), true);
    return result::kOk;
}

int CSettingsManager::SetSaves(const CRequestSaves& saves, const std::string& mac) {
    CVRSettingsTransaction transaction;
    {
        utils::CAutoLock lock(g_registryLock);
        const std::string key = GetKeyForDeviceMAC(mac);
        if (key.empty()) {
            return result::kSettingsNotSaved;
        }
        const std::string name = EncodeSaveName(saves.name);
        if (!SaveFitsBounds(key, name, saves.value, mac)) {
            return result::kSettingsNotSaved;
        }
        (void)CVRSettings::SetStdString(name, SavesPath(key), saves.value, true);
    }
    return ResultOf(transaction.Commit());
}
