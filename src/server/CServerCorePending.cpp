// The pending-file thread and the pending map. The application sends files
// to phones by dropping task files into the "Pending" folder
// (PendingTaskFile.h); this thread looks there once a second, queues each
// task's path list for every target device that has a pending-push
// connection open, tells the user about the others, and deletes the file.
// The pending-push connections take their tasks out of the map
// (TakePendingPaths).
//
// A task file makes the server send files to a phone, so only a regular
// file (never a symbolic link) owned by the server's own user or by root
// is read; anything else is logged and removed unread.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <set>

#include "foundation/CVRLog.h"
#include "foundation/FdIo.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueDir.h"
#include "foundation/UniqueFd.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "store/CSettingsManager.h"
#include "store/CSyncDevice.h"

namespace {

// How often a pending-push connection waiting for a task looks whether its
// device has gone.
constexpr std::chrono::milliseconds kGiveUpCheckInterval{200};

// A task file names devices and paths; anything this large is not one.
constexpr off_t kMaxTaskFileBytes = 16 * 1024 * 1024;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The path as the log shows it: in double quotes, with a double quote or an
// ampersand inside preceded by an ampersand.
std::string Quoted(const std::string& path) {
    std::string text = "\"";
    for (const char c : path) {
        if (c == '"' || c == '&') {
            text.push_back('&');
        }
        text.push_back(c);
    }
    return text + "\"";
}

}  // namespace

const std::wstring CServerCore::strPendingFileDelim = kPendingTaskDelimiter;

// ----- The pending map -----

int CServerCore::AddDeviceToPendingList(const CSyncDevice& device) {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (m_pendingMap.count(device.mac) != 0) {
        return result::kDeviceAlreadyConnected;
    }
    m_pendingMap[device.mac];
    return result::kOk;
}

void CServerCore::RemoveDeviceFromPendingList(const CSyncDevice& device) {
    std::queue<std::vector<std::wstring>> unsent;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        const auto entry = m_pendingMap.find(device.mac);
        if (entry == m_pendingMap.end()) {
            return;
        }
        unsent = std::move(entry->second);
        m_pendingMap.erase(entry);
    }
    // Tasks the connection never took (it was busy with an earlier one, or
    // its link had died): the user must hear of each, never silence.
    for (; !unsent.empty(); unsent.pop()) {
        std::wstring names;
        for (const std::wstring& path : unsent.front()) {
            names += (names.empty() ? L"" : L", ") + path;
        }
        EventDispatcher::Instance()->SendMsg(L"STR_PENDING_FILES_CONNECTION_LOST",
                                             {device.name, names});
        CVRLog::LogData("Can't send file(s) to " + utf16_to_utf8(device.name) +
                        ": the connection was lost before the task was taken. Not sent: " +
                        utf16_to_utf8(names));
    }
}

bool CServerCore::IsDeviceInPendingList(const std::string& mac) const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingMap.count(mac) != 0;
}

CServerCore::PendingWait CServerCore::TakePendingPaths(const std::string& mac,
                                                       const std::function<bool()>& giveUp,
                                                       std::vector<std::wstring>& paths) {
    using Clock = std::chrono::steady_clock;
    // Read before the pending mutex: the two locks are never held together.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(CopyUnderState(m_pendingTaskWaitMs));
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    // Counted while inside, under the mutex (the guard ends before the lock).
    struct CWaiter {
        explicit CWaiter(size_t& count) : m_count(++count) {}
        ~CWaiter() { --m_count; }
        size_t& m_count;
    } waiter(m_pendingWaiters);
    for (;;) {
        if (giveUp()) {
            return PendingWait::eTerminated;
        }
        const auto entry = m_pendingMap.find(mac);
        if (entry != m_pendingMap.end() && !entry->second.empty()) {
            paths = std::move(entry->second.front());
            entry->second.pop();
            return PendingWait::eTask;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return PendingWait::eNothing;
        }
        // A task or a stop wakes the wait; a device that has gone does
        // not, so it is looked for between slices.
        (void)m_pendingCondition.wait_for(
            lock, std::min<Clock::duration>(deadline - now, kGiveUpCheckInterval));
    }
}

size_t CServerCore::PendingWaiters() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingWaiters;
}

void CServerCore::WakePendingWaiters() {
    // Under the mutex, so a waiter that has just found nothing to wake for
    // is already waiting when the notification comes.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingCondition.notify_all();
}

// ----- The thread -----

bool CServerCore::StartPendingFileThread() {
    utils::CAutoLock lock(m_controlSection);
    if (m_pending.Start(&CServerCore::PendingThreadFunc, this) !=
        CWorkerThread::StartResult::eStarted) {
        CVRLog::LogData("Failed to create pending files thread.");
        return false;
    }
    return true;
}

void CServerCore::StopPendingFileThread() {
    // Under m_controlSection, so a start meanwhile waits for the join; the
    // thread never takes it.
    utils::CAutoLock lock(m_controlSection);
    m_pending.Stop();
}

uint32_t CServerCore::PendingThreadFunc(void* core) {
    static_cast<CServerCore*>(core)->PendingLoop();
    return 0;
}

void CServerCore::PendingLoop() {
    // Taken once for the life of the thread.
    const std::string folder = PendingFolderPath();
    while (!m_pending.StopRequested()) {
        ReadPendingFolder(folder);
        if (m_pending.WaitForStop(CopyUnderState(m_pendingPollIntervalMs))) {
            break;
        }
    }
    CVRLog::LogData("Pending thread is finished");
}

void CServerCore::ReadPendingFolder(const std::string& folder) {
    const utils::CUniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
        // Missing until the first send; nothing to do then.
        if (errno != ENOENT && errno != ENOTDIR) {
            CVRLog::LogData("Can't read the pending folder " + Quoted(folder) + ": " +
                            std::strerror(errno));
        }
        return;
    }
    // The names first, then the work: deleting entries while the stream is
    // read could make it skip or repeat some.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (EndsWith(name, kPendingTaskSuffix)) {
            names.push_back(name);
        }
    }
    std::set<std::pair<uint64_t, uint64_t>> stillThere;
    for (const std::string& name : names) {
        if (m_pending.StopRequested()) {
            break;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        const std::pair<uint64_t, uint64_t> id{info.st_dev, info.st_ino};
        if (m_undeletableTaskFiles.count(id) != 0) {
            stillThere.insert(id);
            continue;  // handled once already
        }
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            continue;  // a folder or a device named like a task: not ours
        }
        HandleTaskFile(::dirfd(dir.get()), folder, name);
        if (m_undeletableTaskFiles.count(id) != 0) {
            stillThere.insert(id);
        }
    }
    // Forget the files that have gone, so the set cannot grow for ever.
    for (auto it = m_undeletableTaskFiles.begin(); it != m_undeletableTaskFiles.end();) {
        it = stillThere.count(*it) != 0 ? std::next(it) : m_undeletableTaskFiles.erase(it);
    }
}

void CServerCore::HandleTaskFile(int folderFd, const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    struct stat info {};
    const bool statted = ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;

    // Read what can be trusted; whatever happens the file is deleted after.
    std::string content;
    bool usable = false;
    if (statted && S_ISLNK(info.st_mode)) {
        CVRLog::LogData("Refused queue task file " + Quoted(path) + ": a symbolic link");
    } else {
        utils::CUniqueFd fd(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!fd.IsValid() || ::fstat(fd.Get(), &opened) != 0) {
            CVRLog::LogData("Can't open queue task file. " + path + ": " + std::strerror(errno));
        } else if (!S_ISREG(opened.st_mode)) {
            CVRLog::LogData("Refused queue task file " + Quoted(path) + ": not a regular file");
        } else if (opened.st_uid != ::geteuid() && opened.st_uid != 0) {
            CVRLog::LogData("Refused queue task file " + Quoted(path) + ": owned by user " +
                            std::to_string(opened.st_uid) + ", not by this server's user or root");
        } else if (opened.st_size > kMaxTaskFileBytes) {
            CVRLog::LogData("Can't parse queue task file. " + Quoted(path) + " holds " +
                            std::to_string(opened.st_size) + " bytes");
        } else {
            content.resize(static_cast<size_t>(opened.st_size));
            const ssize_t got = ReadFull(fd.Get(), content.data(), content.size());
            if (got < 0) {
                CVRLog::LogData("Can't open queue task file. " + path + ": " +
                                std::strerror(errno));
            } else {
                content.resize(static_cast<size_t>(got));
                usable = true;
            }
        }
    }

    if (usable) {
        CVRLog::LogData("Files to send is fetched: " + content);
        PendingTask task;
        if (ParsePendingTask(content, task)) {
            QueuePendingTask(task);
        } else {
            CVRLog::LogData("Can't parse queue task file.");
        }
    }

    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        // Read again every second it would be sent again every second:
        // remembered instead, and logged this once.
        CVRLog::LogData("Can't remove queue task file(" + Quoted(path) + "). " +
                        std::strerror(errno) + "; it is not read again");
        if (statted) {
            m_undeletableTaskFiles.insert({info.st_dev, info.st_ino});
        }
    }
}

bool CServerCore::IsReadyForFiles(const std::string& mac) const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingMap.count(mac) != 0;
}

void CServerCore::QueuePendingTask(const PendingTask& task) {
    std::vector<std::string> offline;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        for (const std::wstring& wideMac : task.macs) {
            const std::string mac = utf16_to_utf8(wideMac);
            const auto entry = m_pendingMap.find(mac);
            if (entry != m_pendingMap.end()) {
                entry->second.push(task.paths);
            } else {
                offline.push_back(mac);
            }
        }
        m_pendingCondition.notify_all();
    }
    // The registry look-up and the user's message need no pending lock.
    for (const std::string& mac : offline) {
        const CSyncDevice device = CSettingsManager::GetDeviceByMAC(mac);
        EventDispatcher::Instance()->SendMsg(L"STR_PENDING_FILES_DEVICE_OFFLINE", {device.name});
        CVRLog::LogData("Can't send file(s). Device " + utf16_to_utf8(device.name) + " is offline");
    }
}
