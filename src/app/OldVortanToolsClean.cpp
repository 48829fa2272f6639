// Removal of the previous installation. The user authenticates at most
// twice: once for systemctl, which must stop and disable the service while
// its unit file still exists, and once for one rm of every old path.

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/OldVortanTools.h"
#include "platform/CSystemdServiceLookup.h"
#include "platform/IPrivilegedRunner.h"
#include "platform/IServiceLookup.h"

bool OldVortanTools::IsInstalled() { return m_services->IsRegistered(kOldVortanServiceUnit); }

bool OldVortanTools::Clean() {
    RemovalOutcome outcome;
    const bool registered = m_services->IsRegistered(kOldVortanServiceUnit);
    outcome.serviceStopped = !registered || StopService();

    std::vector<std::string> paths = {m_paths.application};
    if (outcome.serviceStopped) {
        // A unit file goes only once its service is disabled: removing it
        // first would leave an enabled service that systemd can no longer
        // disable by name.
        paths.push_back(m_paths.unitFile);
    }
    paths.push_back(m_paths.programFolder);
    paths.push_back(m_paths.settingsFolder);
    RemovePrivileged(paths);

    // "disable" reloads the manager itself, before the unit file is gone;
    // an extra reload forgets the file, but only where it asks nobody.
    if (registered && outcome.serviceStopped && m_runner->RunsDirectly()) {
        const platform::ChildResult reload =
            m_runner->Run({platform::SystemctlPath(), "daemon-reload"});
        if (!reload.Succeeded()) {
            m_setup.log("systemctl daemon-reload failed: " + reload.Describe());
        }
    }

    outcome.applicationGone = !PathExists(m_paths.application);
    outcome.unitFileGone = !PathExists(m_paths.unitFile);
    outcome.programGone = !PathExists(m_paths.programFolder);
    outcome.settingsGone = !PathExists(m_paths.settingsFolder);

    (void)RemoveIcon(outcome);  // its outcome is only logged
    const bool vortan = RemoveVORTAN(outcome);
    const bool preferences = ClearFromPreferences(outcome);
    return vortan && preferences;
}

bool OldVortanTools::StopService() {
    const platform::ChildResult result =
        m_runner->Run({platform::SystemctlPath(), "disable", "--now", kOldVortanServiceUnit});
    if (!result.Succeeded()) {
        m_setup.log(std::string("Daemon Job wasn't stopped. systemctl disable --now ") +
                    kOldVortanServiceUnit + ": " + result.Describe());
        return false;
    }
    return true;
}

bool OldVortanTools::IsRemovableConstant(const std::string& path) const {
    return path == m_paths.application || path == m_paths.unitFile ||
           path == m_paths.programFolder || path == m_paths.settingsFolder;
}

void OldVortanTools::RemovePrivileged(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {"/bin/rm", "-rf", "--one-file-system", "--"};
    for (const std::string& path : paths) {
        if (!IsRemovableConstant(path) || path.empty() || path[0] != '/') {
            m_setup.log("Refusing to remove " + path + ": not a path of the previous version");
            continue;
        }
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                m_setup.log("Can't examine " + path + ". " + ::strerror(errno));
            }
            continue;  // nothing there: nothing to remove
        }
        if (S_ISLNK(status.st_mode)) {
            // Whoever put a link there put it there on purpose; a privileged
            // removal does not act on it.
            m_setup.log(path + " is a symbolic link; it is not removed.");
            continue;
        }
        argv.push_back(path);
    }
    if (argv.size() == 4) {
        return;
    }
    const platform::ChildResult result = m_runner->Run(argv);
    if (!result.Succeeded()) {
        m_setup.log("Removing the previous version's files: /bin/rm " + result.Describe());
    }
}

bool OldVortanTools::RemoveIcon(const RemovalOutcome& outcome) {
    bool answer = true;
    if (PathExists(m_paths.desktopLink) && ::unlink(m_paths.desktopLink.c_str()) != 0) {
        m_setup.log(std::string("Icon on your Desktop wasn't removed. ") + ::strerror(errno));
        answer = false;
    }
    if (!outcome.applicationGone) {
        m_setup.log("Application folder wasn't removed. " + m_paths.application);
        answer = false;
    }
    return answer;
}

bool OldVortanTools::RemoveVORTAN(const RemovalOutcome& outcome) {
    bool answer = outcome.serviceStopped;  // logged by StopService
    if (!outcome.unitFileGone) {
        m_setup.log(m_paths.unitFile + " wasn't removed.");
        answer = false;
    }
    if (!outcome.programGone) {
        m_setup.log("Daemon wasn't removed. " + m_paths.programFolder);
        answer = false;
    }
    return answer;
}

bool OldVortanTools::ClearFromPreferences(const RemovalOutcome& outcome) {
    if (!outcome.settingsGone) {
        m_setup.log("Daemon preferences wasn't removed. " + m_paths.settingsFolder);
        return false;
    }
    return true;
}
