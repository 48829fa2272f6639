#pragma once
// The one component that knows the program's settings keys: the storage
// folder, interface language, server name and identifier, web, service and
// proxy options, and the device registry ("Devices/DeviceN", one namespace
// per registered device, found by its stored MAC). Everything else asks it;
// no other component names a key. The values live in CVRSettings, which must
// be initialised before any of these calls reads or writes the file.

#include <string>
#include <vector>

#include "store/CDataHttpOptions.h"
#include "store/CDataIConnOptions.h"
#include "store/CDataServiceOptions.h"
#include "store/CSyncDevice.h"
#include "store/DeviceFolders.h"
#include "store/MessageRecords.h"

// Static only; holds no state of its own. Thread-safe: every call runs under
// the settings store's lock, and the registry operations that look a device
// up and then change it (AuthoriseDevice, UnlinkDevice, SetDeviceProperty,
// the date savers, SetSaves) are also serialised by one registry lock, so
// two new devices never get the same number and a write never recreates a
// device that an unlink has just removed. The registry lock is held only
// while the settings change in memory: each writer opens a settings
// transaction first and writes the file once it has let the registry lock
// go, so uploads and look-ups never wait for the disk.
//
// Lock order: a settings transaction (the store's writer lock) first, then
// the registry lock, then the settings tree's lock. AuthoriseDevice moves
// and creates device folders (the storage manager's lock) inside its
// transaction with the registry lock let go; its transaction keeps the
// other registry writers out meanwhile. Never call a registry
// writer while holding the registry lock or the settings store's locks.
//
// Result codes are those of foundation/ResultCodes.h: 0 success, on the
// disk when it returns; 1002 the settings file could not be written, and
// nothing changed.
class CSettingsManager {
public:
    CSettingsManager() = delete;

    // The device folders AuthoriseDevice makes and renames: the storage
    // folder's owner, set once when it is made. Until then a device is
    // refused with 103, as when the storage folder is missing.
    static void SetDeviceFolders(IDeviceFolders* folders);

    // "Media"/"MainFolder"; default GetDefaultMainFolderPathW().
    static std::wstring RetrieveMainFolderPath();
    [[nodiscard]] static int SaveMainFolderPath(const std::wstring& path);

    // "Media"/"MarkedFolder": the storage folder in which the storage
    // manager last made or found its marker; empty until it has. A storage
    // folder named here that lacks the marker is lost storage, never a
    // folder to adopt (CFileSurveyor::Initialize).
    static std::wstring RetrieveMarkedFolderPath();
    [[nodiscard]] static int SaveMarkedFolderPath(const std::wstring& path);
    // "Media"/"MarkedFolderMount": the mount point of the file system that
    // held the marked storage folder; empty until known. "Make it again"
    // asks first where the folder would land on another file system.
    static std::wstring RetrieveMarkedFolderMount();
    [[nodiscard]] static int SaveMarkedFolderMount(const std::wstring& mount);

    // "Media"/"InterfaceLanguage"; default empty.
    static std::string RetrieveInterfaceLanguage();
    [[nodiscard]] static int SaveInterfaceLanguage(const std::string& language);

    // "Media"/"ServerName"; default GetThisComputerName().
    static std::wstring GetServerName();
    [[nodiscard]] static int SetServerName(const std::wstring& name);

    // "Media"/"ServerID": the installation's identifier sent in the handshake
    // and discovery replies. Empty until the server core stores one.
    static std::string GetServerIdentifier();
    [[nodiscard]] static int SetServerIdentifier(const std::string& identifier);

    // --- Device registry -------------------------------------------------

    // The namespace path ("Devices/DeviceN") of the device whose stored
    // "DeviceMAC" equals `mac` byte for byte; empty when none has it.
    static std::string GetKeyForDeviceMAC(const std::string& mac);

    // False for an empty name or MAC, or when another MAC holds the name
    // (case-sensitive). The device's own registration does not count.
    static bool IsDeviceNameAvailable(const std::wstring& name, const std::string& mac);

    // parent + prefix + the smallest number whose namespace `parent` does not
    // have yet ("Device", "Devices/" gives "Devices/Device0" first).
    static std::string GenerateNSKey(std::string prefix, std::string parent);

    // Admits a device that sent its authorisation request:
    //   2001 the name or MAC is still the placeholder; nothing written;
    //   2002 the name is empty or another MAC holds it; nothing written;
    //   2003 a new MAC without a correct PIN; nothing written;
    //   1003 a new MAC that is no usable file name; nothing written;
    //   then the storage check of the device's folders decides: 103 no
    //   storage folder, 1003 the name is no folder name or its folders
    //   cannot be made (nothing written: a refused device is neither
    //   registered nor changed, and a folder moved for its new name moves
    //   back); 1002 a new device whose registration the settings file
    //   could not take (it is not registered); 0, and the device is
    //   registered or refreshed with its "AuthDate" set to now. A known
    //   device whose refresh the file could not take keeps its stored
    //   name, priority and date (logged) and is admitted with 0.
    // A known device's record is completed from the settings (type, OS,
    // dates, display, switches) and its name follows a rename only when its
    // folder could be moved; a new device's record is left as sent.
    // `response` is passed through unchanged.
    [[nodiscard]] static int AuthoriseDevice(CSyncDevice& device, AuthorizationResponse& response,
                                             const bool& pinCorrect);

    // The registered device of `mac`, or a record of defaults (named
    // "unknownDevice") carrying `mac` when none has it.
    static CSyncDevice GetDeviceByMAC(const std::string& mac);

    // One record per registered device, in registration-slot order; the
    // caller owns them. Their last auth and transfer dates are not read.
    static std::vector<CSyncDevice> GetDevicesInfo();

    // Stores (value != 0) as "ShouldBeNotified" when `property` is exactly
    // "Notify", as "AllowBrowsing" for any other name. 0, 1 (no such
    // device) or 1002.
    [[nodiscard]] static int SetDeviceProperty(const std::string& mac, const std::string& property,
                                               const int& value);

    // Drops the device's "ResumeDownload" sub-namespace, then stores the
    // date, in one write that also carries the transfer dates held in
    // memory. 1002 (nothing written) when no device has the MAC.
    [[nodiscard]] static int SaveLastSyncDateForDevice(const std::string& mac,
                                                       const std::string& date);
    // Holds the date in memory (every received file sets it, and it only
    // informs): it reaches the file with the next settings write, at the
    // end of the sync, with SaveHeldTransferDates, or once it has waited a
    // few seconds. 0 once held; 1002 (nothing held) when no device has the
    // MAC. A write that cannot carry it logs that it was not saved.
    [[nodiscard]] static int SaveLastTransferDateForDevice(const std::string& mac,
                                                           const std::string& date);
    // Writes the transfer dates held in memory, if any (the server stop).
    // True when none is left unsaved.
    static bool SaveHeldTransferDates();

    // Removes the device's whole namespace, its saves included, freeing its
    // number: 0; 1 when no device has the MAC; 2001 for the placeholder MAC;
    // 1002 when the removal could not be written to the file (the device
    // stays registered).
    [[nodiscard]] static int UnlinkDevice(const std::string& mac);

    // Sets saves.value to the value saved under saves.name (empty when never
    // saved): 0; 1002 (value untouched) when no device has the MAC.
    [[nodiscard]] static int GetSaves(CRequestSaves& saves, const std::string& mac);
    // Any name and value round-trip: a name the settings file cannot carry
    // as it stands is stored under an encoded form. 0 or 1002 (nothing
    // written) when no device has the MAC, or when the save would pass a
    // bound: a value over 1 MiB, a name over 1 KiB (encoded), a 1001st
    // save, or the device's saves growing past 1 MiB and 4 KiB as the
    // settings file holds them. A save replacing one of the same name is not
    // a new one, and one that does not make the total grow is taken.
    [[nodiscard]] static int SetSaves(const CRequestSaves& saves, const std::string& mac);

    // --- Option records --------------------------------------------------

    // Web options; with no "AdminName" stored, the login is "admin" with the
    // installation's default administrator password (a stored "AdminPwd"
    // is then ignored).
    static CDataHttpOptions GetHttpOptions();
    // True while no "AdminName" is stored: the web login is still "admin"
    // with the installation's default administrator password. Removing
    // "AdminName" (and "AdminPwd") from the settings file while the server
    // is stopped brings that login back.
    static bool UsesDefaultAdminLogin();
    // One transaction; 0 or 1002 (also when a secret could not be
    // encrypted: it is then not written).
    [[nodiscard]] static int SetHttpOptions(const CDataHttpOptions& options);

    // Defaults: port 33600, enable 1.
    static CDataServiceOptions GetServiceOptions();
    [[nodiscard]] static int SetServiceOptions(const CDataServiceOptions& options);

    static CDataIConnOptions GetIConnOptions();
    [[nodiscard]] static int SetIConnOptions(const CDataIConnOptions& options);

    // The default administrator password (four lower-case letters), drawn
    // from the kernel's random source and stored encrypted the first time
    // it is needed. `created` tells whether this call made it, so that the
    // executable shows it once to whoever installed the server; it is never
    // logged. Empty (logged) only when the kernel gave no random bytes; an
    // empty password must never open the web login. Call at start, before
    // the web server reads its options.
    static std::wstring EnsureDefaultAdminPassword(bool& created);
    // For tests that start from settings without it: forgets the default
    // password this process knows, so the next call reads or makes it anew.
    static void ForgetDefaultAdminPassword();

    // Nothing to do on this platform; kept for the callers' sake.
    static void UpdateShellExt() {}
};
