/*
 * Exercises ReadFull, ReadFullAt and WriteFull on pipes, a sequenced-packet socket pair and a
 * scratch file, checking that short reads are joined, that EINTR does not end a read, that
 * positioned reads leave the file offset alone, and that failures return with errno set. The
 * helpers build the inputs: MakePipe hands back owning ends that a test closes with Reset to cause
 * end-of-file or a broken pipe, Pattern makes bytes whose position shows if misplaced,
 * CScratchFile holds a temporary file, and CIgnoreSigpipe turns a write to a closed pipe into
 * EPIPE for as long as it lives.
 */
#include "foundation/FdIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UniqueFd.h"

namespace {

struct Pipe {
    utils::CUniqueFd read;
    utils::CUniqueFd write;
};

// Uses EXPECT rather than ASSERT because the function returns a value; if pipe2 fails, both fds
// stay -1 and both holders own nothing valid.
Pipe MakePipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    return Pipe{utils::CUniqueFd(fds[0]), utils::CUniqueFd(fds[1])};
}

// Byte i is (i * 131 + 7) mod 256, so bytes 0, 1 and 2 are 7, 138 and 13. Because 131 is odd,
// every 256 consecutive bytes hold each value once, so a chunk read from the wrong offset shows as
// a mismatch unless the error is a multiple of 256.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    return bytes;
}

// A file in the test's home folder holding `bytes`, removed at the end.
class CScratchFile {
public:
    explicit CScratchFile(const std::string& bytes) {
        // mkostemp replaces the trailing XXXXXX in place, so the template is copied into a
        // writable, NUL-terminated buffer, and m_path then takes the real name so the destructor
        // unlinks the file that was made.
        m_path = std::string(std::getenv("VORTAN_SYNC_HOME")) + "/fdio.XXXXXX";
        std::vector<char> name(m_path.begin(), m_path.end());
        name.push_back('\0');
        m_fd = utils::CUniqueFd(::mkostemp(name.data(), O_CLOEXEC));
        m_path = name.data();
        EXPECT_TRUE(m_fd.IsValid());
        // The write leaves the file offset at the end; ReadFullAt's test moves it to 17 before
        // checking that it stays there.
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_fd.Get(), bytes.data(), bytes.size()));
    }
    ~CScratchFile() { ::unlink(m_path.c_str()); }
    int Fd() const { return m_fd.Get(); }

private:
    std::string m_path;
    utils::CUniqueFd m_fd;
};

// Ignores SIGPIPE while alive, so a write to a closed pipe fails with EPIPE
// instead of ending the test binary.
class CIgnoreSigpipe {
public:
    // The previous action is saved in m_old so the destructor can put it back.
    CIgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &m_old);
    }
    ~CIgnoreSigpipe() { ::sigaction(SIGPIPE, &m_old, nullptr); }

private:
    struct sigaction m_old {};
};

std::atomic<int> g_signalsSeen{0};
void CountSignal(int) { ++g_signalsSeen; }

}  // namespace

// The bytes arrive in pieces (a pipe holds 64 KiB, a packet socket hands out
// one packet per read), so every read() but the last comes back short.
TEST(ReadFull, GathersPiecesUntilLengthOrEndOfFile) {
    CIgnoreSigpipe sigpipe;  // the reader may close before the writer ends
    struct Case {
        const char* what;
        size_t total;      // bytes the writer sends before closing
        size_t piece;      // size of each write
        size_t asked;      // length given to ReadFull
        ssize_t expected;  // its result
    };
    const Case kCases[] = {
        {"more than a pipe holds, exact length", 300000, 7000, 300000, 300000},
        {"asks less than sent", 300000, 7000, 100001, 100001},
        {"file ends first", 90000, 4096, 200000, 90000},
        {"nothing sent before the end", 0, 1, 16, 0},
        {"zero length asked", 100, 100, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Pipe pipe = MakePipe();
        const std::string sent = Pattern(c.total);
        // The writer needs its own thread because, above 64 KiB, each WriteFull blocks until the
        // reader drains the pipe.
        std::thread writer([&pipe, &sent, &c] {
            for (size_t at = 0; at < sent.size(); at += c.piece) {
                const size_t n = std::min(c.piece, sent.size() - at);
                if (!WriteFull(pipe.write.Get(), sent.data() + at, n)) {
                    break;  // the reader stopped early; the rest goes nowhere
                }
            }
            // Closing the write end is what gives the reader end-of-file in the "file ends first"
            // and "nothing sent" cases.
            pipe.write.Reset();
        });
        std::string got(c.asked, '\0');
        const ssize_t n = ReadFull(pipe.read.Get(), &got[0], got.size());
        pipe.read.Reset();  // lets a writer blocked on a full pipe finish
        writer.join();
        // In "asks less than sent", ReadFull stops at 100001 bytes, the read end is closed, and
        // the writer's next WriteFull fails with EPIPE and ends its loop.
        ASSERT_EQ(c.expected, n);
        EXPECT_EQ(sent.substr(0, static_cast<size_t>(n)), got.substr(0, static_cast<size_t>(n)));
    }
}

TEST(ReadFull, PacketsReadOneAtATimeAreJoined) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds));
    utils::CUniqueFd reader(fds[0]);
    utils::CUniqueFd writer(fds[1]);
    // Each read on a SOCK_SEQPACKET socket returns at most one packet, so ReadFull gets 3, 1 and 5
    // bytes, then end-of-file once the writer closes: 9 of the 16 asked.
    for (const char* packet : {"abc", "d", "efghi"}) {
        ASSERT_TRUE(WriteFull(writer.Get(), packet, std::string(packet).size()));
    }
    writer.Reset();
    char got[16] = {};
    EXPECT_EQ(9, ReadFull(reader.Get(), got, sizeof got));
    EXPECT_EQ("abcdefghi", std::string(got, 9));
}

// A signal without SA_RESTART makes a blocked read() fail with EINTR; the
// caller must see the data that comes afterwards, not an error.
TEST(ReadFull, InterruptedBySignalsStillReturnsTheData) {
    struct sigaction count {};
    count.sa_handler = CountSignal;  // no SA_RESTART
    struct sigaction old {};
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &count, &old));
    Pipe pipe = MakePipe();
    g_signalsSeen = 0;
    std::atomic<bool> done{false};
    ssize_t result = 0;
    char got[8] = {};
    std::thread reader([&] {
        result = ReadFull(pipe.read.Get(), got, sizeof got);
        done = true;
    });
    const pthread_t readerHandle = reader.native_handle();
    // Sends at most 20 signals 2 ms apart, stopping once the handler has run 5 times, so the read
    // is interrupted repeatedly while nothing is in the pipe.
    for (int i = 0; i < 20 && g_signalsSeen < 5; ++i) {
        ::pthread_kill(readerHandle, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Nothing has been written yet, so a ReadFull that returned on EINTR would already be done.
    EXPECT_FALSE(done);
    ASSERT_TRUE(WriteFull(pipe.write.Get(), "1234", 4));
    ::pthread_kill(readerHandle, SIGUSR1);
    ASSERT_TRUE(WriteFull(pipe.write.Get(), "5678", 4));
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(g_signalsSeen, 1);
    EXPECT_EQ(8, result);
    EXPECT_EQ("12345678", std::string(got, 8));
}

TEST(ReadFullAt, ReadsFromOffsetWithoutMovingThePosition) {
    const std::string contents = Pattern(100000);
    CScratchFile file(contents);
    // Moves the shared offset to 17 so that each case can check ReadFullAt left it there.
    ASSERT_EQ(17, ::lseek(file.Fd(), 17, SEEK_SET));
    struct Case {
        const char* what;
        unsigned long long offset;
        size_t asked;
        ssize_t expected;
    };
    const Case kCases[] = {
        {"from the start", 0, 4096, 4096},
        {"from the middle", 54321, 30000, 30000},
        {"runs into the end", 99990, 64, 10},
        {"exactly at the end", 100000, 64, 0},
        {"past the end", 500000, 64, 0},
        {"beyond 4 GiB", 5000000000ULL, 64, 0},
    };
    // The "beyond 4 GiB" case needs an offset that does not fit in 32 bits to reach the read as-is
    // and find end-of-file.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string got(c.asked, '\0');
        const ssize_t n = ReadFullAt(file.Fd(), &got[0], got.size(), c.offset);
        ASSERT_EQ(c.expected, n);
        // The min keeps substr's start within the string, since an offset past the end would make
        // substr throw.
        EXPECT_EQ(contents.substr(std::min<size_t>(c.offset, contents.size()), static_cast<size_t>(n)),
                  got.substr(0, static_cast<size_t>(n)));
        EXPECT_EQ(17, ::lseek(file.Fd(), 0, SEEK_CUR));
    }
}

TEST(FdIo, ErrorsReturnFailureWithErrno) {
    CIgnoreSigpipe sigpipe;
    char buffer[8] = {};
    {
        SCOPED_TRACE("write to a pipe whose reader has closed");
        Pipe pipe = MakePipe();
        pipe.read.Reset();
        errno = 0;
        EXPECT_FALSE(WriteFull(pipe.write.Get(), "data", 4));
        EXPECT_EQ(EPIPE, errno);
    }
    {
        SCOPED_TRACE("read from the write end of a pipe");
        Pipe pipe = MakePipe();
        errno = 0;
        EXPECT_EQ(-1, ReadFull(pipe.write.Get(), buffer, sizeof buffer));
        EXPECT_EQ(EBADF, errno);
    }
    {
        SCOPED_TRACE("pread on a pipe, which has no offsets");
        Pipe pipe = MakePipe();
        ASSERT_TRUE(WriteFull(pipe.write.Get(), "data", 4));
        errno = 0;
        // pread fails with ESPIPE on a pipe even when data is waiting in it.
        EXPECT_EQ(-1, ReadFullAt(pipe.read.Get(), buffer, sizeof buffer, 0));
        EXPECT_EQ(ESPIPE, errno);
    }
    {
        SCOPED_TRACE("write to the read end of a pipe");
        Pipe pipe = MakePipe();
        errno = 0;
        EXPECT_FALSE(WriteFull(pipe.read.Get(), "data", 4));
        EXPECT_EQ(EBADF, errno);
    }
}

TEST(WriteFull, LargeBufferThroughAPipeArrivesWhole) {
    Pipe pipe = MakePipe();
    const std::string sent = Pattern(1 << 20);  // many times a pipe's capacity
    std::string got(sent.size(), '\0');
    ssize_t n = 0;
    // The reader runs on its own thread because WriteFull blocks once the pipe fills, long before
    // 1 MiB is through.
    std::thread reader([&] {
        n = ReadFull(pipe.read.Get(), &got[0], got.size());
    });
    const bool written = WriteFull(pipe.write.Get(), sent.data(), sent.size());
    pipe.write.Reset();
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(static_cast<ssize_t>(sent.size()), n);
    EXPECT_TRUE(got == sent);
}
