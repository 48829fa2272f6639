/*
 * Turns the headless shell's visible output into text: Report writes each line, flattened and
 * prefixed, to standard error and then to the server log or the system log, chosen by an atomic
 * flag. Alerts, notifications, the update advice and the wait view's text all pass through Report;
 * the preferences view accepts every call and changes nothing.
 */
#include "platform/headless/HeadlessReporter.h"

#include <unistd.h>

#include "foundation/CVRLog.h"
#include "platform/ExecutablePath.h"
#include "platform/UpdateAdvice.h"

namespace platform {

namespace {

constexpr const char* kPrefix = "VORTAN Sync: ";

// A text that spans lines stays one line, so each report reads as one.
std::string OneLine(std::string text) {
    // Trailing newlines are dropped before inner ones become spaces, so "a\nb\n" gives "a b" with
    // no trailing space.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

class CHeadlessWaitView final : public IWaitView {
public:
    explicit CHeadlessWaitView(CHeadlessReporter& reporter) : m_reporter(reporter) {}
    void SetText(const std::string& text) override { m_text = text; }
    // Show reports whatever text was last set; a view never given text reports only the prefix.
    void Show() override { m_reporter.Report(m_text); }
    void Close() override {}

private:
    CHeadlessReporter& m_reporter;
    std::string m_text;
};

class CHeadlessPreferencesView final : public IPreferencesView {
public:
    void Present() override {}
    void SetTitle(const std::string&) override {}
    void ShowPage(PreferencesPage) override {}
    void SetServerName(const std::string&) override {}
    void SetStorageFolder(const std::string&) override {}
    void SetShowNotifications(bool) override {}
    void SetLaunchAtLogin(bool) override {}
    void SetWebLogin(const std::string&) override {}
    void SetStorageMoving(bool) override {}
    void SetStorageStatus(const std::string&, bool) override {}
    std::string StorageFieldText() const override { return std::string(); }
    std::optional<std::string> ChooseFolder(const std::string&) override { return std::nullopt; }
};

}  // namespace

CHeadlessReporter::CHeadlessReporter(ISystemLog& systemLog, const ILocalizer& localizer)
    : m_systemLog(systemLog), m_localizer(localizer) {}

void CHeadlessReporter::Report(const std::string& line) {
    const std::string text = kPrefix + OneLine(line) + "\n";
    // Nothing to do about a closed standard error.
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    // The flag is atomic, so a Report on another thread sees OnServerLogReady without a lock; each
    // line goes to exactly one of the two logs.
    if (m_serverLogReady.load()) {
        CVRLog::LogData("Shell: " + OneLine(line));
    } else {
        m_systemLog.Write(OneLine(line));
    }
}

void CHeadlessReporter::RunModal(const Alert& alert) {
    std::string line = alert.message;
    if (!alert.informative.empty()) {
        // Example: message "Disk full" with informative "Free space low" reports "Disk full (Free
        // space low)"; Report also flattens the message itself.
        line += " (" + OneLine(alert.informative) + ")";
    }
    Report(line);
}

NotificationId CHeadlessReporter::Deliver(const Notification& notification) {
    Report(notification.title + ": " + notification.body);
    // Ids only count up from 1; since Remove does nothing, they identify nothing later.
    return m_nextNotification++;
}

void CHeadlessReporter::CheckForUpdates() {
    Report(UpdateAdvice(GetExecutablePath(), "VORTAN Sync", m_localizer));
}

std::unique_ptr<IWaitView> CHeadlessReporter::MakeWaitView() {
    return std::make_unique<CHeadlessWaitView>(*this);
}

std::unique_ptr<IPreferencesView> CHeadlessReporter::MakePreferencesView(IPreferencesModel&) {
    return std::make_unique<CHeadlessPreferencesView>();
}

}  // namespace platform
