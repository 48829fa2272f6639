/*
 * Turns a command id into its enumerator spelling for log lines by a linear search of a fixed
 * table at namespace scope. The singleton holds no state of its own, so lookups need no locking.
 * Adding a command id needs a new row here, or the log shows "Unknown command" for it.
 */
#include "protocol/detail/VRCommandNames.h"

#include "protocol/CommandId.h"

namespace {

// One row of the table; `name` points at a string literal that is copied into the returned
// std::string.
struct CommandName {
    int id;
    const char* name;
};

// Listed in id order; one row per eCommandId enumerator.
constexpr CommandName kCommandNames[] = {
    {eFirstCommand, "eFirstCommand"},
    {eHandShakeRequest, "eHandShakeRequest"},
    {eAuthorise, "eAuthorise"},
    {ePing, "ePing"},
    {eDiscoveryRequest, "eDiscoveryRequest"},
    {eDiscoveryResponse, "eDiscoveryResponse"},
    {eGetDevices, "eGetDevices"},
    {eGetMediaFileList, "eGetMediaFileList"},
    {eGetMediaFile, "eGetMediaFile"},
    {eGetBalancedFile, "eGetBalancedFile"},
    {eiSCSIGetHTTPOptions, "eiSCSIGetHTTPOptions"},
    {eiSCSISetHTTPOptions, "eiSCSISetHTTPOptions"},
    {eiSCSICheckCert, "eiSCSICheckCert"},
    {eiSCSIGenerateCertRequest, "eiSCSIGenerateCertRequest"},
    {eCheckMediaFilesList, "eCheckMediaFilesList"},
    {eRecvMediaFile, "eRecvMediaFile"},
    {eSyncIsCompleted, "eSyncIsCompleted"},
    {eCountNewFiles, "eCountNewFiles"},
    {eBalanceFilesList, "eBalanceFilesList"},
    {ePendingFileIntent, "ePendingFileIntent"},
    {eEndFileRecv, "eEndFileRecv"},
    {eNotPendingTasks, "eNotPendingTasks"},
    {ePendingTaskIntent, "ePendingTaskIntent"},
    {eSendPendingFile, "eSendPendingFile"},
    {eSetSaves, "eSetSaves"},
    {eGetSaves, "eGetSaves"},
    {eGetPreferences, "eGetPreferences"},
    {eSetPreferences, "eSetPreferences"},
    {eStartStop, "eStartStop"},
    {eNotifyStateChanged, "eNotifyStateChanged"},
    {eNotifyFilesTransfered, "eNotifyFilesTransfered"},
    {eNotifyCheckForUpdates, "eNotifyCheckForUpdates"},
    {eNotifyStringMsg, "eNotifyStringMsg"},
    {eNotifyPendingFailedFinish, "eNotifyPendingFailedFinish"},
    {eStandardResponse, "eStandardResponse"},
    {ePendingIntentResponse, "ePendingIntentResponse"},
};

}  // namespace

// Built on the first call; C++ makes the initialisation of a function-local static thread-safe.
VRCommandNames& VRCommandNames::Instance() {
    static VRCommandNames instance;
    return instance;
}

std::string VRCommandNames::GetCommandName(int command) const {
    // The first row with a matching id wins, so the order of rows matters only if an id appears
    // twice; there are 36 rows.
    for (const CommandName& row : kCommandNames) {
        if (row.id == command) {
            return row.name;
        }
    }
    // Any id without a row, including negative ones, logs this text instead of a name.
    return "Unknown command";
}
