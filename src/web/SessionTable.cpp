/*
 * Keeps a fixed array of session slots under one mutex, each slot holding an id and an expiry read
 * from the injected clock. Open writes a fresh random id into a dead slot, or else into the one
 * that expires first. Touch extends a matching live slot, while CloseAllBut, Clear and LiveCount
 * scan every slot. A slot is live only while the clock reads before its expiry.
 */
#include "web/SessionTable.h"

#include <openssl/crypto.h>

#include <cstdint>

#include "foundation/CVRLog.h"
#include "foundation/SystemRandom.h"

CSessionTable::CSessionTable(ClockFunction now) : m_now(std::move(now)) {}

std::string CSessionTable::Open() {
    // 16 random bytes give the 32 hex digits of kIdLength.
    uint8_t random[kIdLength / 2];
    if (!FillRandomBytes(random, sizeof random)) {
        CVRLog::LogData("Web login: no random bytes for a session id; the login is refused");
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(kIdLength);
    // Each byte gives two digits, high nibble first, so 0x3f becomes "3f".
    for (const uint8_t byte : random) {
        id += kHex[byte >> 4];
        id += kHex[byte & 0x0F];
    }

    // The id is made before the lock is taken, so the lock covers only choosing and writing the
    // slot.
    utils::CAutoLock lock(m_mutex);
    const Clock::time_point now = m_now();
    // A dead slot if there is one, else the live one that ends first, which
    // is the one used longest ago.
    Slot* chosen = &m_slots[0];
    for (Slot& slot : m_slots) {
        if (!IsLive(slot, now)) {
            chosen = &slot;
            break;
        }
        // Each touch sets the expiry to now + kIdleLimit, so the earliest expiry marks the live
        // slot used longest ago.
        if (slot.expire < chosen->expire) {
            chosen = &slot;
        }
    }
    // This copies exactly kIdLength characters, filling the slot's whole id.
    std::copy(id.begin(), id.end(), chosen->id.begin());
    chosen->expire = now + kIdleLimit;
    return id;
}

bool CSessionTable::Touch(const std::string& id) {
    // The length is checked first because CRYPTO_memcmp below reads kIdLength bytes of `id`.
    if (id.size() != kIdLength) {
        return false;
    }
    utils::CAutoLock lock(m_mutex);
    const Clock::time_point now = m_now();
    Slot* found = nullptr;
    // Every slot is compared, live or not, so the time taken tells nothing
    // about how much of an id matched.
    for (Slot& slot : m_slots) {
        const bool same = CRYPTO_memcmp(slot.id.data(), id.data(), kIdLength) == 0;
        if (same && IsLive(slot, now)) {
            found = &slot;
        }
    }
    if (found == nullptr) {
        return false;
    }
    found->expire = now + kIdleLimit;
    return true;
}

void CSessionTable::CloseAllBut(const std::string& keep) {
    utils::CAutoLock lock(m_mutex);
    for (Slot& slot : m_slots) {
        // A `keep` of any other length, empty included, matches no slot, so every slot is reset.
        const bool kept = keep.size() == kIdLength &&
                          CRYPTO_memcmp(slot.id.data(), keep.data(), kIdLength) == 0;
        if (!kept) {
            // A reset slot holds the epoch as its expiry, like one never used.
            slot = Slot();
        }
    }
}

void CSessionTable::Clear() { CloseAllBut(std::string()); }

size_t CSessionTable::LiveCount() const {
    utils::CAutoLock lock(m_mutex);
    const Clock::time_point now = m_now();
    size_t live = 0;
    for (const Slot& slot : m_slots) {
        live += IsLive(slot, now) ? 1 : 0;
    }
    return live;
}
