// Pending-push throughput through the real server on loopback: one large
// file queued with a task file and pushed to a test device on a
// pending-push connection (task and file offers, the 2013 header, the raw
// bytes, the answers), beside a plain sender that hashes the file with
// OpenSSL and then sends it in the same 2 MiB pieces to the same kind of
// reader. Both readers only drain the bytes. Prints MB/s and the ratio
// server / plain, with the folder looked at every 10 ms so the wait for the
// look hardly counts; then the same push with the product's look once a
// second, as the user meets it: the time from the task file to the last
// byte and to the task's offer, task files written at moments spread over
// the second.
//
// Usage: bench_push [--mib N] [--rounds R]   (defaults 1024 and 3)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/FdIo.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "protocol/CommandId.h"
#include "server/CServerCore.h"
#include "server/ConnType.h"
#include "server/PendingTaskFile.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "support/BenchHome.h"
#include "support/BenchStatistics.h"
#include "support/DeviceTestClient.h"
#include "support/LoopbackSockets.h"
#include "support/ServerProcess.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using test_support::Median;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr size_t kPiece = 2 * 1024 * 1024;

// The throughput rounds look at the "Pending" folder this often, so the
// wait for the next look hardly counts beside the transfer.
constexpr uint32_t kBenchPollMs = 10;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool RecvAll(int fd, char* data, size_t length) {
    return ReadFull(fd, data, length) == static_cast<ssize_t>(length);
}

// Reads and drops `length` bytes in pieces.
bool Drain(int fd, unsigned long long length) {
    std::vector<char> piece(kPiece);
    for (; length > 0;) {
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(length, kPiece));
        if (!RecvAll(fd, piece.data(), n)) {
            return false;
        }
        length -= n;
    }
    return true;
}

bool WriteFile(const fs::path& file, unsigned long long bytes) {
    utils::CUniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::vector<char> piece(kPiece);
    uint32_t x = 2463534242u;
    for (char& c : piece) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    for (unsigned long long done = 0; done < bytes; done += kPiece) {
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(kPiece, bytes - done));
        if (!out.IsValid() || !WriteFull(out.Get(), piece.data(), n)) {
            return false;
        }
    }
    return true;
}

// ----- Plain sender: digest first, then an 8-byte size, the 32-byte digest
// and the bytes; the reader answers one byte when it has them all. -----

void PlainSender(int listener, fs::path file) {
    utils::CUniqueFd socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    utils::CUniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!socket.IsValid() || !in.IsValid()) {
        return;
    }
    std::vector<char> piece(kPiece);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    uint64_t size = 0;
    for (;;) {
        const ssize_t got = ReadFullAt(in.Get(), piece.data(), piece.size(), size);
        if (got <= 0) {
            break;
        }
        EVP_DigestUpdate(context, piece.data(), static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    EVP_DigestFinal_ex(context, digest, &digestLength);
    EVP_MD_CTX_free(context);
    if (!test_support::SendAll(socket.Get(), reinterpret_cast<const char*>(&size), sizeof size) ||
        !test_support::SendAll(socket.Get(), reinterpret_cast<const char*>(digest), 32)) {
        return;
    }
    for (uint64_t at = 0; at < size;) {
        const ssize_t got = ReadFullAt(in.Get(), piece.data(), piece.size(), at);
        if (got <= 0 ||
            !test_support::SendAll(socket.Get(), piece.data(), static_cast<size_t>(got))) {
            return;
        }
        at += static_cast<uint64_t>(got);
    }
    char ack = 0;
    (void)RecvAll(socket.Get(), &ack, 1);
}

double PlainRun(const fs::path& file) {
    sockaddr_in address{};
    const utils::CUniqueFd listener = test_support::ListenOnLoopback(&address);
    if (!listener.IsValid()) {
        return -1;
    }
    const utils::CUniqueFd reader = test_support::NoDelaySocket();
    const auto start = Clock::now();
    std::thread sender(PlainSender, listener.Get(), file);
    double seconds = -1;
    uint64_t size = 0;
    char digest[32];
    if (::connect(reader.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        RecvAll(reader.Get(), reinterpret_cast<char*>(&size), sizeof size) &&
        RecvAll(reader.Get(), digest, sizeof digest) && Drain(reader.Get(), size)) {
        seconds = Seconds(start);
        const char ack = 1;
        (void)test_support::SendAll(reader.Get(), &ack, 1);
    }
    sender.join();
    return seconds;
}

// ----- Through the server -----

std::string Answer(int code) {
    return std::string(kDeclaration) + "<Root><StandardResponse code=\"" + std::to_string(code) +
           "\"/></Root>";
}

// One push through the server: seconds from the task file to the task's
// offer (the wait for the "Pending" folder's next look) and to the last
// byte; negative on a failure.
struct PushTiming {
    double toOffer = -1;
    double toLastByte = -1;
};

// Queues `file` for the device and answers the dialogue until the bytes are
// in.
PushTiming ServerRun(test_support::CDeviceTestClient& device, const std::string& mac,
                     const fs::path& file) {
    test_support::DeviceMessage message;
    PushTiming timing;
    const auto start = Clock::now();
    std::string error;
    if (!WritePendingTaskFile({mac}, {file.string()}, error)) {
        std::cerr << error << "\n";
        return timing;
    }
    // A "nothing pending" already under way is answered first.
    do {
        if (!device.ReadReply(&message)) {
            return timing;
        }
        if (message.commandId == eNotPendingTasks && !device.Send(eStandardResponse, Answer(0))) {
            return timing;
        }
    } while (message.commandId == eNotPendingTasks);
    const double toOffer = Seconds(start);
    if (message.commandId != ePendingTaskIntent || !device.Send(eStandardResponse, Answer(0)) ||
        !device.ReadReply(&message) || message.commandId != ePendingFileIntent ||
        !device.Send(
            ePendingIntentResponse,
            std::string(kDeclaration) +
                "<Root><PendingIntentResp lrb=\"0\"/><StandardResponse code=\"0\"/></Root>") ||
        !device.ReadReply(&message) || message.commandId != eSendPendingFile) {
        return timing;
    }
    const unsigned long long size = std::stoull(test_support::CDeviceTestClient::ReadAttribute(
        message.body, "TransferInfoExt", "packetsize"));
    if (!Drain(device.GetSocket(), size)) {
        return timing;
    }
    const double seconds = Seconds(start);
    if (!device.Send(eStandardResponse, Answer(0)) || !device.ReadReply(&message) ||
        message.commandId != eNotPendingTasks || !device.Send(eStandardResponse, Answer(0))) {
        return timing;
    }
    timing.toOffer = toOffer;
    timing.toLastByte = seconds;
    return timing;
}

// "median (min–max)" of `values`, in seconds.
std::string Spread(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.3f s (%.3f-%.3f)", Median(values), *low, *high);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long mib = 1024;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--mib") {
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (std::string(argv[i]) == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }

    const fs::path root = test_support::PrepareBenchHome("/tmp/vortan push bench XXXXXX");
    if (root.empty()) {
        return 1;
    }
    CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg")));
    const fs::path file = root / "large.bin";
    if (!WriteFile(file, mib * 1024 * 1024)) {
        std::cerr << "the file could not be written\n";
        return 1;
    }

    CServerCore* core = CServerCore::Instance();
    core->SetListenOnLoopbackOnly(true);
    core->SetServicePortOverride(test_support::FreeLoopbackPort());
    core->SetPendingPollIntervalMilliseconds(kBenchPollMs);
    if (!core->Run() || !core->WaitForListener(5000)) {
        std::cerr << "server did not start\n";
        return 1;
    }
    if (core->GetServerState() == eServerStopped) {
        (void)core->EnableMediaSync(true);
    }
    const std::string mac = "02:be:00:00:00:02";
    test_support::CDeviceTestClient device(60000);
    test_support::DeviceMessage reply;
    if (!device.Connect(static_cast<uint16_t>(core->GetBoundPort())) ||
        !device.Handshake(eConnPending, &reply) ||
        !device.Authorise(L"Bench", mac, core->GetPINCode(), &reply) || reply.code != 0) {
        std::cerr << "pairing failed\n";
        return 1;
    }
    std::printf("one file of %llu MiB pushed over loopback, folder %s\n", mib, root.c_str());

    // The two alternate for the rounds asked and each keeps its best time,
    // so neither pays alone for a cold page cache, socket buffers or a
    // moment of load from elsewhere.
    double plainSeconds = -1;
    double serverSeconds = -1;
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        const double plain = PlainRun(file);
        const double server = ServerRun(device, mac, file).toLastByte;
        if (plain <= 0 || server <= 0) {
            std::cerr << "a push failed\n";
            status = 1;
            break;
        }
        plainSeconds = plainSeconds < 0 ? plain : std::min(plainSeconds, plain);
        serverSeconds = serverSeconds < 0 ? server : std::min(serverSeconds, server);
    }
    const double megabytes = static_cast<double>(mib) * 1024 * 1024 / 1e6;
    if (status == 0) {
        std::printf("push with the folder looked at every %u ms: server %8.1f MB/s | plain "
                    "hash-then-send %8.1f MB/s | ratio %.2f\n",
                    kBenchPollMs, megabytes / serverSeconds, megabytes / plainSeconds,
                    plainSeconds / serverSeconds);
    }

    // What a user waits for: the product looks at the "Pending" folder once
    // a second, so a task file waits up to that long before its offer.
    core->SetPendingPollIntervalMilliseconds(CServerCore::kDefaultPendingPollIntervalMs);
    std::vector<double> toOffer;
    std::vector<double> toLastByte;
    for (int round = 0; round < rounds && status == 0; ++round) {
        // Task files written at moments spread over the poll interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(
            CServerCore::kDefaultPendingPollIntervalMs * static_cast<unsigned>(round) /
            static_cast<unsigned>(rounds)));
        const PushTiming timing = ServerRun(device, mac, file);
        if (timing.toLastByte <= 0) {
            std::cerr << "a push failed\n";
            status = 1;
            break;
        }
        toOffer.push_back(timing.toOffer);
        toLastByte.push_back(timing.toLastByte);
    }
    if (status == 0) {
        std::printf("push with the product's look every %u ms, %d pushes: task file to last byte "
                    "%s, %.1f MB/s at the median; task file to the offer %s\n",
                    CServerCore::kDefaultPendingPollIntervalMs, rounds,
                    Spread(toLastByte).c_str(), megabytes / Median(toLastByte),
                    Spread(toOffer).c_str());
    }
    device.Close();
    (void)core->GetMainPool().WaitUntilEmpty(5000);
    core->StopListener();
    core->StopServer();
    boost::system::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
