#pragma once
// The shell's services where no display is: the same application logic,
// with alerts and notifications written to standard error and the log, no
// status icon to see, and no windows.

#include <atomic>
#include <memory>

#include "platform/EnglishLocalizer.h"
#include "platform/FolderInstanceLock.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/PlatformServices.h"
#include "platform/SyslogSystemLog.h"
#include "platform/headless/HeadlessMainQueue.h"

namespace platform {

class CHeadlessReporter;

// Owns every service; made and used on the main thread (Post and Quit of
// its queue are thread-safe).
class CHeadlessBackend {
public:
    CHeadlessBackend();
    CHeadlessBackend(const CHeadlessBackend&) = delete;
    CHeadlessBackend& operator=(const CHeadlessBackend&) = delete;
    ~CHeadlessBackend();

    const PlatformServices& Services() const { return m_services; }

    // From now on what is reported also goes to the server log (before,
    // to the system log only: the server log's place is settled at start).
    void OnServerLogReady();

private:
    CHeadlessMainQueue m_queue;
    CEnglishLocalizer m_localizer;
    CSyslogSystemLog m_systemLog;
    CMemoryUserDefaults m_userDefaults;
    CFolderInstanceLock m_instanceLock;
    std::unique_ptr<CHeadlessReporter> m_reporter;
    PlatformServices m_services;
};

}  // namespace platform
