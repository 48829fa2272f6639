// Upload throughput through the real server on loopback: one large file and
// many small ones sent by the device test client (pairing, 2005 messages,
// raw bytes, replies), beside a plain TCP receiver that writes the same
// bytes to files in the same folder and computes their SHA-256 with OpenSSL
// in the same pass. Prints MB/s, files/s and the ratio server / plain.
//
// Usage: bench_upload [--large-mib N] [--small-count N] [--small-kib N]
//        (defaults 1024, 2000, 200)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "protocol/CommandId.h"
#include "server/CServerCore.h"
#include "server/ConnType.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "support/DeviceTestClient.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kDate[] = "2024-01-31 12:34:56";
constexpr size_t kSendPiece = 2 * 1024 * 1024;

struct Options {
    unsigned long long largeMiB = 1024;
    int smallCount = 2000;
    unsigned long long smallKiB = 200;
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

bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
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

bool ServerUpload(test_support::CDeviceTestClient& device, const std::string& name,
                  const std::string& bytes, const std::string& hash) {
    if (!device.Send(eRecvMediaFile, TransferBody(name, bytes.size(), hash))) {
        return false;
    }
    for (size_t at = 0; at < bytes.size(); at += kSendPiece) {
        const size_t n = std::min(kSendPiece, bytes.size() - at);
        if (!device.SendRaw(bytes.data() + at, n)) {
            return false;
        }
    }
    test_support::DeviceMessage reply;
    return device.ReadReply(&reply) && reply.code == 0;
}

// ----- Plain receiver: 8-byte size, the bytes, a one-byte acknowledgement
// once the file is written and hashed. -----

void PlainReceiver(int listener, fs::path folder, int files) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    utils::CUniqueFd socket(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                      SOCK_CLOEXEC));
    if (!socket.IsValid()) {
        return;
    }
    std::vector<char> piece(kSendPiece);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (int i = 0; i < files; ++i) {
        uint64_t size = 0;
        if (!RecvAll(socket.Get(), reinterpret_cast<char*>(&size), sizeof size)) {
            break;
        }
        const fs::path file = folder / ("plain_" + std::to_string(i));
        utils::CUniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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
        out.Reset();
        const char ack = 1;
        if (!SendAll(socket.Get(), &ack, 1)) {
            break;
        }
    }
    EVP_MD_CTX_free(context);
}

// Seconds to send `files` through the plain receiver, or a negative value.
double PlainRun(const fs::path& folder, const std::vector<const std::string*>& files) {
    utils::CUniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    fs::create_directories(folder);
    std::thread receiver(PlainReceiver, listener.Get(), folder, static_cast<int>(files.size()));
    utils::CUniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    double seconds = -1;
    if (::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const auto start = Clock::now();
        bool ok = true;
        for (const std::string* bytes : files) {
            const uint64_t size = bytes->size();
            char ack = 0;
            ok = SendAll(client.Get(), reinterpret_cast<const char*>(&size), sizeof size) &&
                 SendAll(client.Get(), bytes->data(), bytes->size()) &&
                 RecvAll(client.Get(), &ack, 1);
            if (!ok) {
                break;
            }
        }
        seconds = ok ? Seconds(start) : -1;
    }
    client.Reset();
    receiver.join();
    return seconds;
}

// A loopback port nobody listens on right now.
unsigned FreePort() {
    utils::CUniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

void Print(const char* what, double serverSeconds, double plainSeconds, double megabytes,
           int files) {
    std::printf("%-22s server %8.1f MB/s %9.1f files/s | plain %8.1f MB/s %9.1f files/s | "
                "ratio %.2f\n",
                what, megabytes / serverSeconds, files / serverSeconds, megabytes / plainSeconds,
                files / plainSeconds, plainSeconds / serverSeconds);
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
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }

    char pattern[] = "/tmp/vortan upload bench XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (home == nullptr) {
        return 1;
    }
    ::setenv("VORTAN_SYNC_HOME", home, 1);
    const fs::path root(home);
    const fs::path storage = root / "storage";
    fs::create_directories(storage);
    CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg")));
    CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg")));
    CFileSurveyor::Instance()->SetMainFolder(storage);

    CServerCore* core = CServerCore::Instance();
    core->SetListenOnLoopbackOnly(true);
    core->SetServicePortOverride(FreePort());
    if (!core->Run() || !core->WaitForListener(5000)) {
        std::cerr << "server did not start\n";
        return 1;
    }
    if (core->GetServerState() == eServerStopped) {
        (void)core->EnableMediaSync(true);
    }
    test_support::CDeviceTestClient device(60000);
    test_support::DeviceMessage reply;
    if (!device.Connect(static_cast<uint16_t>(core->GetBoundPort())) ||
        !device.Handshake(eConnSync, &reply) ||
        !device.Authorise(L"Bench", "02:be:00:00:00:01", core->GetPINCode(), &reply) ||
        reply.code != 0) {
        std::cerr << "pairing failed\n";
        return 1;
    }

    std::printf("large file %llu MiB, %d small files of %llu KiB, loopback, folder %s\n",
                options.largeMiB, options.smallCount, options.smallKiB, home);

    int status = 0;
    {
        const std::string large = Pattern(options.largeMiB * 1024 * 1024, 7);
        const std::string hash = Sha256Hex(large.data(), large.size());
        // Whichever run writes first in a process pays for the page cache
        // and the socket buffers warming up, so the two alternate twice and
        // each keeps its best time.
        double plainSeconds = -1;
        double serverSeconds = -1;
        bool ok = true;
        for (int round = 0; round < 2 && ok; ++round) {
            const double plain = PlainRun(root / "plain", {&large});
            fs::remove_all(root / "plain");
            if (plain > 0 && (plainSeconds < 0 || plain < plainSeconds)) {
                plainSeconds = plain;
            }
            const auto start = Clock::now();
            ok = ServerUpload(device, "large_" + std::to_string(round) + ".bin", large, hash);
            const double server = Seconds(start);
            if (serverSeconds < 0 || server < serverSeconds) {
                serverSeconds = server;
            }
            fs::remove_all(storage / "Bench" / "Video");
        }
        if (!ok || plainSeconds <= 0) {
            std::cerr << "large upload failed\n";
            status = 1;
        } else {
            Print("one large file", serverSeconds, plainSeconds,
                  static_cast<double>(large.size()) / 1e6, 1);
        }
        fs::remove_all(root / "plain");
    }
    {
        std::vector<std::string> smalls;
        std::vector<std::string> hashes;
        std::vector<const std::string*> pointers;
        for (int i = 0; i < options.smallCount; ++i) {
            smalls.push_back(Pattern(options.smallKiB * 1024, static_cast<unsigned>(i + 100)));
        }
        for (const std::string& bytes : smalls) {
            hashes.push_back(Sha256Hex(bytes.data(), bytes.size()));
            pointers.push_back(&bytes);
        }
        const auto start = Clock::now();
        bool ok = true;
        for (size_t i = 0; i < smalls.size() && ok; ++i) {
            ok = ServerUpload(device, "small_" + std::to_string(i) + ".bin", smalls[i], hashes[i]);
        }
        const double serverSeconds = Seconds(start);
        const double plainSeconds = PlainRun(root / "plain", pointers);
        if (!ok || plainSeconds <= 0) {
            std::cerr << "small uploads failed\n";
            status = 1;
        } else {
            Print("small files", serverSeconds, plainSeconds,
                  static_cast<double>(smalls.size() * smalls[0].size()) / 1e6,
                  static_cast<int>(smalls.size()));
        }
    }

    device.Close();
    (void)core->GetMainPool().WaitUntilEmpty(5000);
    core->StopListener();
    boost::system::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
