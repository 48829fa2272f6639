/*
 * Receives server events on the threads that raise them, logs each through m_logger at once, and
 * posts the user-facing work (presenter update, notifications, update check, modal alerts) to the
 * main-thread queue. m_detached, guarded by m_mutex, is checked under the lock before posting and
 * again inside each posted task, so after Detach nothing new is posted and tasks already queued do
 * nothing. One instance per process is reached through ForProcess.
 */
#include "app/ServiceHandler.h"

#include "app/ShellMessages.h"
#include "app/TextFormat.h"
#include "app/UserDefaultsKeys.h"
#include "store/CFileSurveyor.h"

ServiceHandler::ServiceHandler(const platform::PlatformServices& services, std::string appName)
    : m_services(services), m_appName(std::move(appName)) {}

ServiceHandler& ServiceHandler::ForProcess(const platform::PlatformServices& services,
                                           std::string appName) {
    // Never deleted: a connection thread may raise an event while the
    // process exits, and must find a live receiver then.
    static ServiceHandler* const handler = new ServiceHandler(services, std::move(appName));
    return *handler;
}

void ServiceHandler::Detach() {
    utils::CAutoLock lock(m_mutex);
    m_detached = true;
    m_presenter = nullptr;
}

bool ServiceHandler::Detached() const {
    utils::CAutoLock lock(m_mutex);
    return m_detached;
}

void ServiceHandler::ServerStateWasChanged(eServerState state) {
    // Logging comes before the detached check, so events are still logged after Detach.
    m_logger.ServerStateWasChanged(state);
    utils::CAutoLock lock(m_mutex);
    if (m_detached) {
        return;
    }
    m_services.queue->Post([this, state] {
        // Checked again on the main thread, since Detach may run between posting and running this
        // task.
        if (Detached()) {
            return;
        }
        if (m_presenter != nullptr) {
            m_presenter->ServerStateChanged(state);
        }
        ReportStorageState(state);
    });
}

void ServiceHandler::ReportStorageState(eServerState state) {
    // Once per change into a missing or full storage: a notification on
    // the desktop, a line on standard error when headless. Asked here, on
    // the main thread: the event is raised under the server's state lock.
    const bool missing = state == eServerStorageLost;
    const bool full = state == eServerLackOfSpace;
    // Example: Lost then Lost reports once; Lost, then another state, then Lost reports twice,
    // because any other state resets m_reportedStorageState; Lost followed by LackOfSpace reports
    // both.
    if ((!missing && !full) || state == m_reportedStorageState) {
        m_reportedStorageState = state;
        return;
    }
    m_reportedStorageState = state;
    const std::string folder =
        CFileSurveyor::Instance()->GetMainFolder().string();
    const platform::ILocalizer& localizer = *m_services.localizer;
    platform::Notification notification;
    if (missing) {
        const std::string why = CFileSurveyor::Instance()->DescribeMissingStorage();
        notification.title = localizer.Text("STR_STORAGE_MISSING");
        notification.body = FillPlaceholders(localizer.Text("STR_STORAGE_MISSING_INFO"),
                                             {folder, why.empty() ? "?" : why});
    } else {
        notification.title = localizer.Text("STR_STORAGE_FULL");
        notification.body = FillPlaceholders(localizer.Text("STR_STORAGE_FULL_INFO"), {folder});
    }
    (void)m_services.notifications->Deliver(notification);
}

void ServiceHandler::FilesWasUpdated(const std::wstring& device, int count) {
    m_logger.FilesWasUpdated(device, count);
    // The notification goes over D-Bus on the desktop; the connection
    // thread must not wait for that, so it is posted like the rest.
    std::string name = ToDisplayUtf8(device);
    utils::CAutoLock lock(m_mutex);
    if (m_detached) {
        return;
    }
    m_services.queue->Post([this, name = std::move(name), count] {
        // The notification setting is read when the task runs, so a change made in between still
        // applies.
        if (Detached() || !m_services.userDefaults->GetBool(kShowNotificationsKey)) {
            return;
        }
        const platform::ILocalizer& localizer = *m_services.localizer;
        platform::Notification notification;
        notification.title = localizer.Text("STR_UPLOADED_ITEMS");
        notification.body =
            FillPlaceholders(localizer.Text(count == 1 ? "STR_DEVICE_HAS_ADDED_ONE_ITEM"
                                                       : "STR_DEVICE_HAS_ADDED_ITEMS"),
                             {name, std::to_string(count)});
        notification.device = name;
        (void)m_services.notifications->Deliver(notification);
    });
}

void ServiceHandler::CheckUpdates() {
    m_logger.CheckUpdates();
    utils::CAutoLock lock(m_mutex);
    if (m_detached) {
        return;
    }
    m_services.queue->Post([this] {
        if (!Detached()) {
            m_services.updater->CheckForUpdates();
        }
    });
}

void ServiceHandler::SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) {
    m_logger.SendMsg(key, args);
    std::vector<std::string> texts;
    for (const std::wstring& arg : args) {
        texts.push_back(ToDisplayUtf8(arg));
    }
    utils::CAutoLock lock(m_mutex);
    if (m_detached) {
        return;
    }
    // The alert is built on the calling thread, under the lock, before the task is posted; the
    // task only shows it.
    platform::Alert alert =
        ServerMessageAlert(ToDisplayUtf8(key), texts, *m_services.localizer, m_appName);
    m_services.queue->Post([this, alert = std::move(alert)] {
        if (!Detached()) {
            m_services.alerts->RunModal(alert);
        }
    });
}

void ServiceHandler::PendingFailedFinish(const std::vector<int>& codes, const std::wstring& device,
                                         int total, int failed) {
    m_logger.PendingFailedFinish(codes, device, total, failed);
    utils::CAutoLock lock(m_mutex);
    if (m_detached) {
        return;
    }
    platform::Alert alert =
        PendingFailureAlert(codes, ToDisplayUtf8(device), total, failed, *m_services.localizer, m_appName);
    m_services.queue->Post([this, alert = std::move(alert)] {
        if (!Detached()) {
            m_services.alerts->RunModal(alert);
        }
    });
}
