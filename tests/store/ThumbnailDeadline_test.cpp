// A rendition's decode is bounded in time: a video whose frames can only be
// reached by decoding everything before them is stopped at the deadline
// (and the work with it), and the next rendition is made as usual.

#include "store/CMSThumbnail.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ResultCodes.h"
#include "support/LoopbackSockets.h"
#include "support/VideoFiles.h"
#include "ThumbnailTestSupport.h"

using namespace thumbnail_test;

namespace {

double CpuSeconds(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ChildProcess {
    pid_t pid;
    std::string program;       // the executable's file name
    unsigned long long ticks;  // user and system CPU so far
};

// The living children of this process, from /proc.
std::vector<ChildProcess> Children() {
    std::vector<ChildProcess> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ... utime stime are fields 14 and 15; comm
        // may hold spaces, so fields are counted after its closing bracket.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = close + 2; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += line[i];
            }
        }
        if (fields.size() < 13 || std::atoi(fields[1].c_str()) != ::getpid()) {
            continue;
        }
        char target[4096] = {};
        const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(),
                                          target, sizeof(target) - 1);
        const std::string exe = length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
        children.push_back({pid, fs::path(exe).filename().string(),
                            std::stoull(fields[11]) + std::stoull(fields[12])});
    }
    ::closedir(proc);
    return children;
}

// Whether the child `pid` has exited: a zombie until it is waited for, or
// gone. Its descriptors are closed by then.
// Threads of `pid` still listed, the main one included.
int ThreadsOf(pid_t pid) {
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(tasks);
    return count;
}

// Gone, or a zombie whose every thread has ended: its main thread turns
// zombie while the others (the decoders' and the image library's workers)
// are still ending, and its files, the channel among them, close only with
// the last of them.
bool HasExited(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const size_t close = line.rfind(')');
    const bool zombie = close == std::string::npos || close + 2 >= line.size() ||
                        line[close + 2] == 'Z' || line[close + 2] == 'X';
    return zombie && ThreadsOf(pid) <= 1;
}

unsigned long long ChildTicks() {
    unsigned long long ticks = 0;
    for (const ChildProcess& child : Children()) {
        ticks += child.ticks;
    }
    return ticks;
}

}  // namespace

TEST_F(ThumbnailFiles, AVideoOfOneKeyFrameIsStoppedAtTheDecodeDeadline) {
    // 1080p, one key frame and 48,000 predicted frames: the samples at 10 to
    // 40 % are reached only by decoding every frame from the first, about
    // a minute of CPU each time a rendition is asked for. The decoder spreads
    // that over every core, so the video is long enough to outlast the
    // deadline on a machine of many idle cores too.
    constexpr int kPredicted = 48000;
    const fs::path file = m_folder / "one key frame.avi";
    // The index names no key frame before the end, so none can be sought
    // for a sample: the frames are decoded in order up to each one.
    if (!test_support::WriteOneKeyFrameVideo(file, 1920, 1080, kPredicted, false)) {
        GTEST_SKIP() << "no MPEG-4 video writer in this OpenCV build";
    }
    const double selfBefore = CpuSeconds(RUSAGE_SELF);
    const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> out(3, 'x');
    const int code = CMSThumbnail::Make(file, kVideo, kPreview, 300, 500, out);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double selfCpu = CpuSeconds(RUSAGE_SELF) - selfBefore;
    const double stoppedCpu = CpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::cout << "ONE KEY FRAME VIDEO: bytes=" << fs::file_size(file)
              << " frames=" << kPredicted + 1 << " code=" << code << " answered_after_s=" << seconds
              << " cpu_this_process_s=" << selfCpu << " cpu_stopped_decode_s=" << stoppedCpu
              << std::endl;
    EXPECT_EQ(result::kThumbnailUnsupported, code);
    EXPECT_TRUE(out.empty());
    EXPECT_GE(seconds, CMSThumbnail::kDecodeSeconds - 0.5);
    EXPECT_LT(seconds, CMSThumbnail::kDecodeSeconds + 4.0);
    EXPECT_EQ(1u, test_support::CountLogLinesContaining("one key frame.avi took more than 5 s: "
                                                         "stopped"));

    // The decode was stopped, not left running: no child of this process
    // spends CPU once the answer is in.
    const unsigned long long ticks = ChildTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(ChildTicks(), ticks + 5);

    // The next rendition is made as before.
    std::vector<cv::Mat> frames(10, Banded(320, 180));
    const fs::path sound = m_folder / "sound clip.avi";
    ASSERT_TRUE(WriteVideo(sound, frames));
    ASSERT_EQ(result::kOk, CMSThumbnail::Make(sound, kVideo, kSquare, 300, 500, out));
    EXPECT_EQ(cv::Size(200, 200), Decode(out).size());
}

TEST_F(ThumbnailFiles, AVideoOfOneKeyFrameIsSampledAtThatKeyFrame) {
    // The same kind of video with its key frame indexed: every sample seeks
    // to that frame and decodes it alone, where decoding on to each sampled
    // frame took far more than the deadline.
    constexpr int kPredicted = 20000;
    const fs::path file = m_folder / "indexed key frame.avi";
    if (!test_support::WriteOneKeyFrameVideo(file, 1920, 1080, kPredicted)) {
        GTEST_SKIP() << "no MPEG-4 video writer in this OpenCV build";
    }
    std::vector<char> out;
    ASSERT_EQ(result::kOk, CMSThumbnail::Make(file, kVideo, kPreview, 300, 500, out));
    EXPECT_EQ(cv::Size(500, 281), Decode(out).size());
    EXPECT_EQ(0u, test_support::CountLogLinesContaining("indexed key frame.avi took more than"));
}

TEST_F(ThumbnailFiles, ADecodeProcessThatDiedBetweenRenditionsIsReplaced) {
    const fs::path photo = WriteImage("photo.jpg", Banded(640, 480));
    std::vector<char> out;
    ASSERT_EQ(result::kOk, CMSThumbnail::Make(photo, kPhoto, kSquare, 300, 500, out));
    // As the kernel's out-of-memory killer or an administrator would.
    std::vector<pid_t> ended;
    for (const ChildProcess& child : Children()) {
        if (child.program == "vortan-thumbnailer") {
            EXPECT_EQ(0, ::kill(child.pid, SIGKILL));
            ended.push_back(child.pid);
        }
    }
    ASSERT_FALSE(ended.empty()) << "renditions are not made in a process of their own";
    // Between renditions: the next request comes once the process is gone.
    // One killed while the request is on its way has taken it, and that
    // request has no rendition.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const pid_t pid : ended) {
        while (!HasExited(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(HasExited(pid)) << "the killed rendition process " << pid << " lives on";
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(result::kOk, CMSThumbnail::Make(photo, kPhoto, kPreview, 300, 500, out));
        EXPECT_EQ(cv::Size(500, 375), Decode(out).size());
    }
}
