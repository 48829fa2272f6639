/*
 * Assembles the headless shell's PlatformServices table from owned members, with one reporter
 * object behind every slot a desktop would show; OnServerLogReady only forwards to that reporter.
 */
#include "platform/headless/HeadlessBackend.h"

#include "platform/headless/HeadlessReporter.h"

namespace platform {

CHeadlessBackend::CHeadlessBackend()
    : m_systemLog(false), m_reporter(std::make_unique<CHeadlessReporter>(m_systemLog, m_localizer)) {
    m_services.queue = &m_queue;
    m_services.statusItem = m_reporter.get();
    m_services.alerts = m_reporter.get();
    m_services.openPanel = m_reporter.get();
    m_services.notifications = m_reporter.get();
    m_services.workspace = m_reporter.get();
    m_services.loginItems = m_reporter.get();
    m_services.favorites = m_reporter.get();
    m_services.userDefaults = &m_userDefaults;
    m_services.instanceLock = &m_instanceLock;
    m_services.systemLog = &m_systemLog;
    m_services.updater = m_reporter.get();
    m_services.localizer = &m_localizer;
    m_services.windows = m_reporter.get();
}

CHeadlessBackend::~CHeadlessBackend() = default;

void CHeadlessBackend::OnServerLogReady() {
    m_reporter->OnServerLogReady();
}

}  // namespace platform
