#include "store/detail/ThumbnailWorkers.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"

namespace thumbnails {

const char* const kThumbnailerName = "vortan-thumbnailer";

namespace {

// Loading the library takes a fraction of a second; a machine busy enough
// to need this long has other troubles, and the request then has no
// rendition.
constexpr int kStartSeconds = 20;

// The process's end of the socket is its descriptor 3.
constexpr int kChildChannel = 3;

std::string ThumbnailerPath() {
    const std::string executable = GetExecutablePath();
    if (executable.empty()) {
        return std::string();
    }
    return (boost::filesystem::path(executable).parent_path() / kThumbnailerName).string();
}

}  // namespace

CThumbnailWorker::~CThumbnailWorker() {
    End(true);
}

bool CThumbnailWorker::Start(std::string& reason) {
    const std::string program = ThumbnailerPath();
    if (program.empty()) {
        reason = "the executable's own path cannot be read";
        return false;
    }
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        reason = std::string("socketpair: ") + ::strerror(errno);
        return false;
    }
    utils::CUniqueFd ours(pair[0]);
    // Moved above the child's number, so that handing it over is a real
    // dup2 (one onto itself would keep close-on-exec).
    utils::CUniqueFd theirs(::fcntl(pair[1], F_DUPFD_CLOEXEC, kChildChannel + 1));
    ::close(pair[1]);
    if (!theirs.IsValid()) {
        reason = std::string("fcntl: ") + ::strerror(errno);
        return false;
    }
    int spawnError = 0;
    const pid_t pid = platform::StartChild({program, CVRLog::GetLogFileName()},
                                           {{theirs.Get(), kChildChannel}}, spawnError);
    theirs.Reset();
    if (pid < 0) {
        reason = "can't start " + program + ": " + ::strerror(spawnError);
        return false;
    }
    m_pid = pid;
    m_channel = std::move(ours);
    if (!AwaitReady(m_channel.Get(),
                    std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds))) {
        reason = program + " did not start: " + End(true).Describe();
        return false;
    }
    return true;
}

CThumbnailWorker::EOutcome CThumbnailWorker::Make(const RenditionRequest& request, int sourceFd,
                                                  int seconds, std::vector<char>& picture,
                                                  std::string& reason) {
    picture.clear();
    const bool wasRunning = m_pid >= 0;
    if (!wasRunning && !Start(reason)) {
        return EOutcome::eFailed;
    }
    if (!SendRequest(m_channel.Get(), request, sourceFd)) {
        // A process that ended while idle (killed from outside) takes no
        // request; a new one is given this one.
        const platform::ChildResult ended = End(true);
        if (!wasRunning) {
            reason = "the rendition process took no request: " + ended.Describe();
            return EOutcome::eFailed;
        }
        if (!Start(reason)) {
            return EOutcome::eFailed;
        }
        if (!SendRequest(m_channel.Get(), request, sourceFd)) {
            reason = "the rendition process took no request: " + End(true).Describe();
            return EOutcome::eFailed;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    switch (ReceiveReply(m_channel.Get(), deadline, picture)) {
        case EReply::eMade:
            return EOutcome::eMade;
        case EReply::eNotMade:
            return EOutcome::eNotMade;
        case EReply::eTimedOut:
            End(true);
            return EOutcome::eTimedOut;
        case EReply::eBroken:
            break;
    }
    // It closed its end: it is exiting (a crash in a decoder, say), and is
    // waited for to learn how it ended.
    reason = "the rendition process ended: " + End(false).Describe();
    return EOutcome::eFailed;
}

platform::ChildResult CThumbnailWorker::End(bool kill) {
    if (m_pid < 0) {
        return platform::ChildResult();
    }
    m_channel.Reset();
    const platform::ChildResult ended = platform::EndChild(m_pid, kill ? SIGKILL : 0);
    m_pid = -1;
    return ended;
}

CThumbnailWorkers& CThumbnailWorkers::Instance() {
    // Never destroyed: see the class comment.
    static CThumbnailWorkers* const instance = new CThumbnailWorkers();
    return *instance;
}

std::unique_ptr<CThumbnailWorker> CThumbnailWorkers::Take() {
    utils::CAutoLock lock(m_mutex);
    if (m_idle.empty()) {
        return std::make_unique<CThumbnailWorker>();
    }
    std::unique_ptr<CThumbnailWorker> worker = std::move(m_idle.back());
    m_idle.pop_back();
    return worker;
}

void CThumbnailWorkers::Give(std::unique_ptr<CThumbnailWorker> worker) {
    utils::CAutoLock lock(m_mutex);
    m_idle.push_back(std::move(worker));
}

void CThumbnailWorkers::EndIdle() {
    std::vector<std::unique_ptr<CThumbnailWorker>> idle;
    {
        utils::CAutoLock lock(m_mutex);
        idle.swap(m_idle);
    }
    for (const std::unique_ptr<CThumbnailWorker>& worker : idle) {
        worker->End(false);
    }
}

}  // namespace thumbnails
