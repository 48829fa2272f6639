// Upload throughput through the real server on loopback: one large file and
// many small ones sent by the device test client (2005 messages, raw bytes,
// replies), beside two plain TCP receivers that write the same bytes to
// files in the same folder and compute their SHA-256 with OpenSSL in the
// same pass: one acknowledges once the file is written, the durable one
// only once the file is on the disk as the server's are (synced under a
// temporary name, renamed, its folder synced); and small files from a
// device that keeps its socket's defaults (Nagle on) and writes header,
// body and file apart, beside the same files with TCP_NODELAY. Every file
// is made before the first connection; the passes of a comparison take
// turns in order over the rounds, each on a fresh connection, and the
// median of the rounds' ratios is printed.
//
// Both clients do the same work per file, so the ratio is the receivers':
// the device's messages are framed before its pass as the plain client's
// size words are, each file goes out as one send of its message (or size)
// and one of its bytes, and each reply (or acknowledgement) comes in with
// one blocking receive, its code read without a document tree. The rounds
// print the CPU time per file of each side.
//
// Usage: bench_upload [--large-mib N] [--small-count N] [--small-kib N]
//                     [--nagle-count N] [--rounds N] [--small-rounds N]
//        (defaults 1024, 2000, 200, 500, 3, 15: the small files' ratio
//        swings most from round to round, so it takes the most rounds)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "protocol/CommandId.h"
#include "protocol/FrameHeader.h"
#include "server/CServerCore.h"
#include "server/ConnType.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "support/BenchStatistics.h"
#include "support/DeviceTestClient.h"
#include "support/FreeLoopbackPort.h"
#include "support/LoopbackSockets.h"
#include "support/StorageFolder.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using test_support::Median;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kDate[] = "2024-01-31 12:34:56";
constexpr size_t kSendPiece = 2 * 1024 * 1024;

constexpr size_t kNagleFileBytes = 10 * 1024;

struct Options {
    unsigned long long largeMiB = 1024;
    int smallCount = 2000;
    unsigned long long smallKiB = 200;
    int nagleCount = 500;
    int rounds = 3;
    int smallRounds = 15;
};

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Pattern(size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

bool RecvAll(int fd, char* data, size_t length) {
    while (length > 0) {
        const ssize_t got = ::recv(fd, data, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// ----- Through the server -----

std::string TransferBody(const std::string& name, size_t size, const std::string& hash) {
    return std::string(kDeclaration) + "<Root><TransferInfo packetsize=\"" + std::to_string(size) +
           "\" hash=\"" + hash + "\"/><File relativepath=\"" + name + "\" lastmoddate=\"" + kDate +
           "\" filetype=\"4\" lastreceivedbyte=\"0\"/></Root>";
}

// How a pass's device writes: TCP_NODELAY on and the message in one write,
// as the test client does; or the socket's defaults (Nagle's algorithm on)
// with the frame header, the body and the file bytes in three writes, as
// some phone network stacks do.
enum class ClientStyle { eNoDelay, eDefaultSocketSplitWrites };

// Reads the StandardResponse codes of replies as the plain client reads its
// acknowledgements: blocking receives (the socket's own time-out bounds
// them) into a small buffer, usually one per reply, and the code found by
// its attribute, without a document tree. Pings (none come for short
// uploads) are skipped; bytes of a message after the reply stay for the
// next.
class CReplyReader {
public:
    explicit CReplyReader(int socket) : m_socket(socket) {}

    // The next reply's code; -1 on a failure or a reply without a code.
    int NextCode() {
        for (;;) {
            if (!Fill(kFrameHeaderSize)) {
                return -1;
            }
            const FrameHeader header = DecodeFrameHeader(m_bytes);
            if (header.bodyLength < 0 ||
                static_cast<size_t>(header.bodyLength) > sizeof m_bytes - kFrameHeaderSize) {
                return -1;
            }
            const size_t whole = kFrameHeaderSize + static_cast<size_t>(header.bodyLength);
            if (!Fill(whole)) {
                return -1;
            }
            int code = -1;
            if (header.commandId != ePing) {
                const std::string_view body(m_bytes + kFrameHeaderSize, whole - kFrameHeaderSize);
                const size_t element = body.find("<StandardResponse");
                const size_t at = element == std::string_view::npos
                                      ? element
                                      : body.find("code=\"", element);
                if (at != std::string_view::npos) {
                    code = std::atoi(std::string(body.substr(at + 6, 12)).c_str());
                }
            }
            std::memmove(m_bytes, m_bytes + whole, m_have - whole);
            m_have -= whole;
            if (header.commandId != ePing) {
                return code;
            }
        }
    }

private:
    bool Fill(size_t bytes) {
        while (m_have < bytes) {
            const ssize_t got = ::recv(m_socket, m_bytes + m_have, sizeof m_bytes - m_have, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            m_have += static_cast<size_t>(got);
        }
        return true;
    }

    const int m_socket;
    char m_bytes[4096];
    size_t m_have = 0;
};

bool ServerUpload(test_support::CDeviceTestClient& device, CReplyReader& replies,
                  ClientStyle style, const std::vector<char>& message, const std::string& bytes) {
    if (style == ClientStyle::eNoDelay) {
        if (!device.SendRaw(message.data(), message.size())) {
            return false;
        }
    } else if (!device.SendRaw(message.data(), kFrameHeaderSize) ||
               !device.SendRaw(message.data() + kFrameHeaderSize,
                               message.size() - kFrameHeaderSize)) {
        return false;
    }
    for (size_t at = 0; at < bytes.size(); at += kSendPiece) {
        const size_t n = std::min(kSendPiece, bytes.size() - at);
        if (!device.SendRaw(bytes.data() + at, n)) {
            return false;
        }
    }
    return replies.NextCode() == 0;
}

// ----- Plain receiver: 8-byte size, the bytes, a one-byte acknowledgement
// once the file is written and hashed; the durable one acknowledges only
// once the file is on the disk as the server's are: written under a
// temporary name, synced, renamed, and its folder synced. -----

enum class PlainStyle { eWritten, eDurable };

void PlainReceiver(int listener, fs::path folder, int files, PlainStyle style) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    utils::CUniqueFd socket(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                      SOCK_CLOEXEC));
    if (!socket.IsValid()) {
        return;
    }
    std::vector<char> piece(kSendPiece);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool durable = style == PlainStyle::eDurable;
    const utils::CUniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < files; ++i) {
        uint64_t size = 0;
        if (!RecvAll(socket.Get(), reinterpret_cast<char*>(&size), sizeof size)) {
            break;
        }
        const fs::path file = folder / ("plain_" + std::to_string(i));
        const fs::path written = durable ? fs::path(file.string() + "_tmp") : file;
        utils::CUniqueFd out(
            ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        uint64_t left = size;
        while (left > 0) {
            const ssize_t got =
                ::recv(socket.Get(), piece.data(), std::min<uint64_t>(left, piece.size()), 0);
            if (got <= 0) {
                EVP_MD_CTX_free(context);
                return;
            }
            EVP_DigestUpdate(context, piece.data(), static_cast<size_t>(got));
            size_t done = 0;
            while (done < static_cast<size_t>(got)) {
                const ssize_t w = ::write(out.Get(), piece.data() + done,
                                          static_cast<size_t>(got) - done);
                if (w <= 0) {
                    EVP_MD_CTX_free(context);
                    return;
                }
                done += static_cast<size_t>(w);
            }
            left -= static_cast<uint64_t>(got);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned digestLength = 0;
        EVP_DigestFinal_ex(context, digest, &digestLength);
        if (durable && (::fsync(out.Get()) != 0 || ::rename(written.c_str(), file.c_str()) != 0 ||
                        ::fsync(folderFd.Get()) != 0)) {
            break;
        }
        out.Reset();
        const char ack = 1;
        if (!test_support::SendAll(socket.Get(), &ack, 1)) {
            break;
        }
    }
    EVP_MD_CTX_free(context);
}

// CPU seconds of the whole process and of the calling thread (the sending
// device): their difference over a pass is what the receiving side spent.
struct CpuMark {
    double process = 0;
    double thread = 0;
};

CpuMark CpuNow() {
    const auto seconds = [](clockid_t clock) {
        timespec t{};
        ::clock_gettime(clock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    return CpuMark{seconds(CLOCK_PROCESS_CPUTIME_ID), seconds(CLOCK_THREAD_CPUTIME_ID)};
}

// One timed pass: wall seconds (negative on a failure) and the CPU seconds
// of the receiving and the sending side.
struct Timing {
    double seconds = -1;
    double receiverCpu = 0;
    double senderCpu = 0;
};

Timing Measured(double seconds, const CpuMark& before) {
    const CpuMark after = CpuNow();
    Timing t;
    t.seconds = seconds;
    t.senderCpu = after.thread - before.thread;
    t.receiverCpu = (after.process - before.process) - t.senderCpu;
    return t;
}

// Sends `files` through the plain receiver of `style`.
Timing PlainRun(const fs::path& folder, const std::vector<const std::string*>& files,
                PlainStyle style) {
    sockaddr_in address{};
    const utils::CUniqueFd listener = test_support::ListenOnLoopback(&address);
    if (!listener.IsValid()) {
        return Timing();
    }
    fs::create_directories(folder);
    std::thread receiver(PlainReceiver, listener.Get(), folder, static_cast<int>(files.size()),
                         style);
    utils::CUniqueFd client = test_support::NoDelaySocket();
    Timing timing;
    if (::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const CpuMark cpu = CpuNow();
        const auto start = Clock::now();
        bool ok = true;
        for (const std::string* bytes : files) {
            const uint64_t size = bytes->size();
            char ack = 0;
            ok = test_support::SendAll(client.Get(), &size, sizeof size) &&
                 test_support::SendAll(client.Get(), bytes->data(), bytes->size()) &&
                 RecvAll(client.Get(), &ack, 1);
            if (!ok) {
                break;
            }
        }
        // Read while the receiver thread still lives, so its time counts.
        timing = Measured(ok ? Seconds(start) : -1, cpu);
    }
    client.Reset();
    receiver.join();
    return timing;
}

// The files of one workload with their digests, made before any
// connection opens, so no pass waits on them and no connection sits silent
// while they are made.
struct Workload {
    std::string label;
    std::string prefix;  // stored names: prefix + index + ".bin"
    std::vector<std::string> files;
    std::vector<std::string> hashes;
    std::vector<const std::string*> pointers;
    double megabytes = 0;
};

Workload MakeWorkload(const std::string& label, const std::string& prefix, int count,
                      size_t bytes, unsigned seed) {
    Workload w;
    w.label = label;
    w.prefix = prefix;
    for (int i = 0; i < count; ++i) {
        w.files.push_back(Pattern(bytes, seed + static_cast<unsigned>(i)));
    }
    for (const std::string& file : w.files) {
        w.hashes.push_back(Sha256Hex(file.data(), file.size()));
        w.pointers.push_back(&file);
    }
    w.megabytes = static_cast<double>(bytes) * count / 1e6;
    return w;
}

// Writes out what earlier passes left dirty in the page cache, so one pass
// does not pay for the write-back of another.
void SettleFolder(const fs::path& folder) {
    utils::CUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsValid()) {
        (void)::syncfs(fd.Get());
    }
}

// Every 2005 message of a pass, framed before the pass starts, as the plain
// client's size words are: the timed loop only sends and receives.
std::vector<std::vector<char>> UploadMessages(const Workload& w) {
    std::vector<std::vector<char>> messages;
    for (size_t i = 0; i < w.files.size(); ++i) {
        messages.push_back(test_support::CDeviceTestClient::Frame(
            eRecvMediaFile, static_cast<int>(i) + 100,
            TransferBody(w.prefix + std::to_string(i) + ".bin", w.files[i].size(), w.hashes[i])));
    }
    return messages;
}

// One pass through the server on a connection of its own: pairing is not
// timed, every upload and its reply is.
Timing ServerPass(CServerCore* core, const fs::path& storage, const Workload& w,
                  ClientStyle style) {
    test_support::CDeviceTestClient device(60000);
    test_support::DeviceMessage reply;
    if (!device.Connect(static_cast<uint16_t>(core->GetBoundPort())) ||
        !device.Handshake(eConnSync, &reply) ||
        !device.Authorise(L"Bench", "02:be:00:00:00:01", core->GetPINCode(), &reply) ||
        reply.code != 0) {
        std::cerr << "pairing failed\n";
        return Timing();
    }
    if (style == ClientStyle::eDefaultSocketSplitWrites) {
        const int off = 0;
        ::setsockopt(device.GetSocket(), IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    }
    const timeval limit{60, 0};
    ::setsockopt(device.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::vector<std::vector<char>> messages = UploadMessages(w);
    CReplyReader replies(device.GetSocket());
    const CpuMark cpu = CpuNow();
    const auto start = Clock::now();
    bool ok = true;
    for (size_t i = 0; i < w.files.size() && ok; ++i) {
        ok = ServerUpload(device, replies, style, messages[i], w.files[i]);
    }
    // Read before the close, while the connection's thread still lives.
    const Timing timing = Measured(ok ? Seconds(start) : -1, cpu);
    device.Close();
    (void)core->GetMainPool().WaitUntilEmpty(10000);
    boost::system::error_code ignored;
    fs::remove_all(storage / "Bench" / "Video", ignored);
    SettleFolder(storage);
    return timing;
}

Timing PlainPass(const fs::path& folder, const Workload& w, PlainStyle style) {
    const Timing timing = PlainRun(folder, w.pointers, style);
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    SettleFolder(folder.parent_path());
    return timing;
}

// The machine's 1, 5 and 15 minute load averages: the figures of a shared
// machine mean little without them.
std::string LoadAverage() {
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (file == nullptr) {
        return "unknown";
    }
    double one = 0, five = 0, fifteen = 0;
    const int read = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen);
    std::fclose(file);
    if (read != 3) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
    return text;
}

// One pass to compare and what it is compared with: a name and a function
// that runs the pass and returns its Timing.
struct Pass {
    const char* name;
    std::function<Timing()> run;
};

// Runs `measured` and every baseline once to warm up, then once per round,
// in an order that turns by one every round, so no pass always pays for
// warming caches and buffers or always follows the same one. Returns for
// each baseline its rounds' speed of `measured` against it
// (baselineSeconds / measuredSeconds); empty when a pass failed.
std::vector<std::vector<double>> Compare(int rounds, const Workload& w, const Pass& measured,
                                         const std::vector<Pass>& baselines) {
    std::vector<const Pass*> passes{&measured};
    for (const Pass& baseline : baselines) {
        passes.push_back(&baseline);
    }
    // A first pass of each, not counted: the first writes of a process
    // meet cold page tables, allocator arenas and directory caches.
    for (const Pass* pass : passes) {
        if (pass->run().seconds <= 0) {
            return {};
        }
    }
    std::vector<std::vector<double>> ratios(baselines.size());
    const double files = static_cast<double>(w.files.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<Timing> timings(passes.size());
        for (size_t i = 0; i < passes.size(); ++i) {
            const size_t which = (i + static_cast<size_t>(round)) % passes.size();
            timings[which] = passes[which]->run();
            if (timings[which].seconds <= 0) {
                return {};
            }
        }
        std::printf("  round %d ", round + 1);
        for (size_t i = 0; i < passes.size(); ++i) {
            const Timing& t = timings[i];
            std::printf(" | %-7s %7.1f MB/s %7.1f files/s, receiving CPU %.3f ms/file",
                        passes[i]->name, w.megabytes / t.seconds, files / t.seconds,
                        t.receiverCpu * 1e3 / files);
        }
        for (size_t b = 0; b < baselines.size(); ++b) {
            const double ratio = timings[b + 1].seconds / timings[0].seconds;
            std::printf(" | ratio to %s %.2f", baselines[b].name, ratio);
            ratios[b].push_back(ratio);
        }
        std::printf("\n");
    }
    return ratios;
}

void Summarise(const std::string& what, const std::vector<double>& ratios) {
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-48s median ratio %.2f (min %.2f, max %.2f, %zu rounds)\n", what.c_str(),
                Median(ratios), *low, *high, ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--large-mib") {
            options.largeMiB = value;
        } else if (flag == "--small-count") {
            options.smallCount = static_cast<int>(value);
        } else if (flag == "--small-kib") {
            options.smallKiB = value;
        } else if (flag == "--nagle-count") {
            options.nagleCount = static_cast<int>(value);
        } else if (flag == "--rounds") {
            options.rounds = std::max(1, static_cast<int>(value));
        } else if (flag == "--small-rounds") {
            options.smallRounds = std::max(1, static_cast<int>(value));
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }

    const std::string loadAtStart = LoadAverage();
    char pattern[] = "/tmp/vortan upload bench XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (home == nullptr) {
        return 1;
    }
    ::setenv("VORTAN_SYNC_HOME", home, 1);
    const fs::path root(home);
    const fs::path storage = root / "storage";
    const fs::path plainFolder = root / "plain";
    fs::create_directories(storage);

    std::printf("large file %llu MiB, %d small files of %llu KiB, %d files of %zu KiB from a "
                "default socket, %d rounds (%d of the small files), loopback, folder %s\n",
                options.largeMiB, options.smallCount, options.smallKiB, options.nagleCount,
                kNagleFileBytes / 1024, options.rounds, options.smallRounds, home);
    const Workload large =
        MakeWorkload("one large file", "large_", 1, options.largeMiB * 1024 * 1024, 7);
    const Workload small = MakeWorkload("small files", "small_", options.smallCount,
                                        options.smallKiB * 1024, 100);
    const Workload nagle =
        MakeWorkload("default-socket files", "nagle_", options.nagleCount, kNagleFileBytes, 900000);

    CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg")));
    CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg")));
    if (!test_support::UseNewStorageFolder(storage)) {
        std::cerr << "storage folder could not be made\n";
        return 1;
    }
    CServerCore* core = CServerCore::Instance();
    core->SetListenOnLoopbackOnly(true);
    core->SetServicePortOverride(test_support::FreeLoopbackPort());
    if (!core->Run() || !core->WaitForListener(5000)) {
        std::cerr << "server did not start\n";
        return 1;
    }
    if (core->GetServerState() == eServerStopped) {
        (void)core->EnableMediaSync(true);
    }

    int status = 0;
    const auto serverPass = [&](const Workload& w, ClientStyle style) {
        return [&, style] { return ServerPass(core, storage, w, style); };
    };
    for (const Workload* w : {&large, &small}) {
        std::printf(
            "%s: server against a plain receiver that writes and hashes, and against "
            "one that also makes each file durable (sync, rename, sync the folder)\n",
            w->label.c_str());
        const std::vector<std::vector<double>> ratios = Compare(
            w == &small ? options.smallRounds : options.rounds, *w,
            Pass{"server", serverPass(*w, ClientStyle::eNoDelay)},
            {Pass{"durable", [&] { return PlainPass(plainFolder, *w, PlainStyle::eDurable); }},
             Pass{"plain", [&] { return PlainPass(plainFolder, *w, PlainStyle::eWritten); }}});
        if (ratios.empty()) {
            std::cerr << w->label << ": a pass failed\n";
            status = 1;
            continue;
        }
        Summarise(w->label + ", server / durable plain", ratios[0]);
        Summarise(w->label + ", server / plain", ratios[1]);
    }
    if (options.nagleCount > 0) {
        std::printf("%s: device without TCP_NODELAY writing header, body and file apart, "
                    "against one with TCP_NODELAY\n",
                    nagle.label.c_str());
        const std::vector<std::vector<double>> ratios =
            Compare(options.rounds, nagle,
                    Pass{"default", serverPass(nagle, ClientStyle::eDefaultSocketSplitWrites)},
                    {Pass{"nodelay", serverPass(nagle, ClientStyle::eNoDelay)}});
        if (ratios.empty()) {
            std::cerr << nagle.label << ": a pass failed\n";
            status = 1;
        } else {
            Summarise(nagle.label + ", default socket / TCP_NODELAY", ratios[0]);
        }
    }

    std::printf("load average at the start %s, at the end %s\n", loadAtStart.c_str(),
                LoadAverage().c_str());
    core->StopListener();
    boost::system::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
