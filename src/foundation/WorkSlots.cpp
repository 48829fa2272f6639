#include "foundation/WorkSlots.h"

CWorkSlots::CWorkSlots(int slots)
    : m_capacity(slots < 1 ? 1 : slots), m_freed(OrvessaCreateEvent(nullptr, 1, 0, nullptr)) {}

CWorkSlots::~CWorkSlots() {
    OrvessaCloseEvent(m_freed);
}

CWorkSlots::CHolder& CWorkSlots::CHolder::operator=(CHolder&& other) noexcept {
    if (this != &other) {
        Release();
        m_slots = other.m_slots;
        other.m_slots = nullptr;
    }
    return *this;
}

void CWorkSlots::CHolder::Release() {
    if (m_slots != nullptr) {
        m_slots->ReleaseOne();
        m_slots = nullptr;
    }
}

CWorkSlots::CHolder CWorkSlots::Acquire(const std::function<bool()>& keepWaiting) {
    for (;;) {
        {
            utils::CAutoLock lock(m_mutex);
            if (m_inUse < m_capacity) {
                ++m_inUse;
                return CHolder(this);
            }
            OrvessaResetEvent(m_freed);
        }
        if (keepWaiting && !keepWaiting()) {
            return CHolder();
        }
        (void)OrvessaWaitForSingleObject(m_freed, kRecheckMs);
    }
}

void CWorkSlots::ReleaseOne() {
    utils::CAutoLock lock(m_mutex);
    if (m_inUse > 0) {
        --m_inUse;
    }
    OrvessaSetEvent(m_freed);
}

int CWorkSlots::InUse() const {
    utils::CAutoLock lock(m_mutex);
    return m_inUse;
}
