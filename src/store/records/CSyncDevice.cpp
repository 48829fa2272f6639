/*
 * Constructs device records and renders the last sync date for web pages.
 */
#include "store/CSyncDevice.h"

CSyncDevice::CSyncDevice(const std::wstring& name, const std::string& mac) : name(name), mac(mac) {}

std::string CSyncDevice::GetLastSyncDateWeb() const {
    return lastSync.ToStr(CSyncDate::WebMask, false);
}
