#include "platform/XdgAutostart.h"

#include <unistd.h>

#include "foundation/AtomicFile.h"
#include "platform/ExecutablePath.h"
#include "platform/UserFolders.h"

namespace platform {

namespace {

std::string DefaultEntryFile() {
    const std::string config = UserConfigFolder();
    return config.empty() ? std::string() : config + "/autostart/vortan-sync.desktop";
}

// The value of `key` in the "[Desktop Entry]" group, or empty.
std::string EntryValue(const std::string& text, const std::string& key) {
    bool inGroup = false;
    for (const std::string& line : SplitLines(text)) {
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup && line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return std::string();
}

}  // namespace

CXdgAutostart::CXdgAutostart(std::string entryFile, std::string program,
                             std::vector<std::string> environment)
    : m_entryFile(entryFile.empty() ? DefaultEntryFile() : std::move(entryFile)),
      m_program(program.empty() ? GetExecutablePath() : std::move(program)),
      m_environment(std::move(environment)) {
    m_lastState = IsEnabled();
}

std::vector<std::string> CXdgAutostart::Command() const {
    std::vector<std::string> command;
    if (!m_environment.empty()) {
        command.push_back("env");
        command.insert(command.end(), m_environment.begin(), m_environment.end());
    }
    command.push_back(m_program);
    return command;
}

std::string CXdgAutostart::ExecValue(const std::vector<std::string>& arguments) {
    // The command line as the desktop entry rules write it: every argument
    // quoted (a path may hold spaces), four characters escaped inside the
    // quotes, and '%' doubled everywhere (a single one starts a field code).
    std::string line;
    for (const std::string& argument : arguments) {
        line += line.empty() ? "\"" : " \"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                line += '\\';
            } else if (c == '%') {
                line += '%';
            }
            line += c;
        }
        line += '"';
    }
    // Then the line as a key-file string value.
    std::string value;
    for (char c : line) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c; break;
        }
    }
    return value;
}

bool CXdgAutostart::IsEnabled() {
    std::string text;
    if (m_entryFile.empty() || m_program.empty() || !ReadWholeFile(m_entryFile, text)) {
        return false;
    }
    return EntryValue(text, "Exec") == ExecValue(Command()) &&
           EntryValue(text, "Hidden") != "true" &&
           EntryValue(text, "X-GNOME-Autostart-enabled") != "false";
}

bool CXdgAutostart::SetEnabled(bool enabled) {
    if (enabled == IsEnabled()) {
        return true;
    }
    bool ok = false;
    if (enabled) {
        const size_t slash = m_entryFile.rfind('/');
        const std::string content =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=VORTAN Sync\n"
            "Comment=Media sync server for phones and tablets\n"
            "Exec=" + ExecValue(Command()) + "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
        ok = !m_program.empty() && slash != std::string::npos && slash > 0 &&
             MakeFolders(m_entryFile.substr(0, slash), 0700) &&
             WriteFileAtomically(m_entryFile, content, 0644);
    } else {
        // Removing the entry may reveal a system-wide one of the same
        // name; none is installed, so removal is what turns it off.
        ok = ::unlink(m_entryFile.c_str()) == 0;
    }
    m_lastState = IsEnabled();
    return ok;
}

void CXdgAutostart::SetChangeObserver(std::function<void()> observer) {
    m_observer = std::move(observer);
    m_lastState = IsEnabled();
}

void CXdgAutostart::NotifyIfChanged() {
    const bool now = IsEnabled();
    if (now == m_lastState) {
        return;
    }
    m_lastState = now;
    if (m_observer) {
        m_observer();
    }
}

}  // namespace platform
