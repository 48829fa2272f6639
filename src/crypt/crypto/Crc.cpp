// CRC-32 (IEEE 802.3, reflected). The 256-entry table is computed from the
// polynomial at compile time rather than typed, so it cannot hold a typo.

#include "crypt/crypto/Crc.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

inline uint32_t Step(uint32_t reg, unsigned char byte) {
    return kTable[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

}  // namespace

uint32_t cryptcrc32(const unsigned char* data, size_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        reg = Step(reg, data[i]);
    }
    return ~reg;
}

uint32_t crc32int(const void* data) {
    return cryptcrc32(static_cast<const unsigned char*>(data), 4);
}

int crc32_selftests() {
    // The register runs over the table as it lies in memory (host order),
    // without the final inversion; two runs guard against a table that
    // changed under us between them.
    const auto* bytes = reinterpret_cast<const unsigned char*>(kTable.data());
    const size_t size = sizeof(uint32_t) * kTable.size();
    bool ok = true;
    for (int run = 0; run < 2; ++run) {
        uint32_t reg = 0xFFFFFFFFu;
        for (size_t i = 0; i < size; ++i) {
            reg = Step(reg, bytes[i]);
        }
        ok = ok && reg == 0x903061ECu;
    }
    return ok ? 1 : 0;
}
