// The storage folder's gate: shared holds for work on the folder, one
// exclusive hold for work that replaces it.
#include "store/StorageGate.h"

#include "foundation/ResultCodes.h"

// The self-move check keeps Release from dropping the very hold being taken over.
CStorageGate::CShared& CStorageGate::CShared::operator=(CShared&& other) noexcept {
    if (this != &other) {
        Release();
        m_gate = other.m_gate;
        other.m_gate = nullptr;
    }
    return *this;
}

// m_gate is cleared first, so a second Release or the destructor does nothing.
void CStorageGate::CShared::Release() {
    if (m_gate != nullptr) {
        CStorageGate* gate = m_gate;
        m_gate = nullptr;
        gate->ReleaseShared();
    }
}

CStorageGate::CExclusive& CStorageGate::CExclusive::operator=(CExclusive&& other) noexcept {
    if (this != &other) {
        Release();
        m_gate = other.m_gate;
        other.m_gate = nullptr;
    }
    return *this;
}

void CStorageGate::CExclusive::Release() {
    if (m_gate != nullptr) {
        CStorageGate* gate = m_gate;
        m_gate = nullptr;
        gate->ReleaseExclusive();
    }
}

CStorageGate::CShared CStorageGate::TryShared() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exclusive) {
        return CShared();
    }
    ++m_shared;
    // This mirrors m_shared under the lock, so SharedCount can read it without taking the lock.
    m_sharedCount.store(m_shared);
    return CShared(this);
}

void CStorageGate::ReleaseShared() {
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_shared;
        m_sharedCount.store(m_shared);
        idle = m_shared == 0;
        if (idle) {
            // This wakes EnterExclusive, which is waiting for the count to reach zero.
            m_drained.notify_all();
        }
    }
    // m_idle runs after m_mutex is released, so a new shared hold may already have been granted by
    // the time it runs.
    if (idle && m_idle) {
        m_idle();
    }
}

int CStorageGate::EnterExclusive(const std::function<int()>& mayStart, CExclusive& held) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_exclusive) {
        return result::kServerBusy;
    }
    // mayStart runs under m_mutex, so no Admit or TryShared can slip in between its check and
    // m_exclusive being set.
    const int refused = mayStart ? mayStart() : result::kOk;
    if (refused != result::kOk) {
        return refused;
    }
    m_exclusive = true;
    // Each shared holder finishes the piece of work it began (an upload, a
    // listing, a send); none can begin another meanwhile.
    m_drained.wait(lock, [this] { return m_shared == 0; });
    // The wait releases m_mutex while it blocks, letting ReleaseShared run. `held` is only set
    // once the count has drained to zero.
    held = CExclusive(this);
    return result::kOk;
}

void CStorageGate::ReleaseExclusive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After this, TryShared and Admit succeed again. Nothing waits on this flag, so no notify is
    // needed.
    m_exclusive = false;
}

int CStorageGate::Admit(const std::function<int()>& join) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exclusive) {
        return result::kServerBusy;
    }
    // `join` runs under the lock, so EnterExclusive cannot set m_exclusive while it runs.
    return join ? join() : result::kOk;
}

bool CStorageGate::ExclusiveAsked() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exclusive;
}
