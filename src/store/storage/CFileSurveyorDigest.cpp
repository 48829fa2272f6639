// SHA-256 digests of stored files and of byte buffers, as 64 lower-case
// hexadecimal digits. The quick form bounds the reading of a large file to
// its first 30 pieces; quick and full digests of a shorter file are equal.
#include "store/CFileSurveyor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/CVRLog.h"
#include "foundation/Sha256.h"
#include "foundation/Sha256File.h"
#include "foundation/UniqueFd.h"
#include "store/RegularFileOpen.h"

namespace {

constexpr size_t kPieceBytes = 32768;
constexpr int kQuickPieces = 30;  // 983,040 bytes

}  // namespace

bool CFileSurveyor::CalculateSHA256(const path& file, std::string& digest, bool quick) {
    // A final link is followed (the caller named the file); a pipe or
    // device node is refused rather than read for ever.
    struct stat info {};
    std::string reason;
    const utils::CUniqueFd fd =
        storage::OpenRegularFileForReading(file, info, reason, storage::EFinalLink::kFollow);
    if (!fd.IsValid()) {
        CVRLog::LogData("Can't open file to check SHA " + file.string() + ": " + reason);
        return false;
    }
    return CalculateSHA256(fd.Get(), file.string(), digest, quick);
}

bool CFileSurveyor::CalculateSHA256(int fd, const std::string& shown, std::string& digest,
                                    bool quick) {
    sha256_context context;
    sha256_starts(&context);
    std::vector<uint8_t> piece(kPieceBytes);
    const uint64_t limit = quick ? uint64_t{kPieceBytes} * kQuickPieces : UINT64_MAX;
    uint64_t hashed = 0;
    if (!Sha256UpdateFromFile(context, fd, limit, piece.data(), piece.size(), &hashed)) {
        // A digest of the bytes before the error would look valid.
        CVRLog::LogData("Can't read file to check SHA " + shown + ": " + std::strerror(errno));
        return false;
    }
    uint8_t bytes[32];
    sha256_finish(&context, bytes);
    digest = Sha256DigestToHex(bytes);
    return true;
}

std::string CFileSurveyor::CalculateSHA256(const std::vector<char>& bytes) {
    return Sha256Hex(bytes.data(), bytes.size());
}
