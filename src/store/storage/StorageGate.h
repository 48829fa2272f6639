#pragma once
// The storage folder's gate. Everything that touches the folder's contents
// (uploads, resumes, Sync Folder exchanges, listings, sends, a device's
// authorisation, which makes its folders) holds it shared while it works;
// a relocation and "Make it again" hold it exclusive. Exclusive work is
// asked for first and then waits for the shared holders to leave; from the
// moment it is asked for, no new shared hold is granted and no device
// joins, so nothing writes into a folder that is being copied or replaced.
//
// The checks that decide whether exclusive work may start, and the join of
// a device, run under the gate's own lock (callbacks of EnterExclusive and
// Admit): a device joins either before the move looked, and the move is
// refused, or after it began, and the device is refused.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// Owned by the storage manager (CFileSurveyor::Gate). Thread-safe: every
// method takes m_mutex, a plain mutex (not a CAutoSection) because
// exclusive work waits on m_drained with it. Lock order: m_mutex before
// whatever the callbacks take (the server core's state lock); the
// callbacks must not enter the gate again.
class CStorageGate {
public:
    // A shared hold; empty (false) when it was refused. Released when it
    // goes. Move-only; one thread at a time.
    class CShared {
    public:
        CShared() = default;
        CShared(CShared&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        CShared& operator=(CShared&& other) noexcept;
        CShared(const CShared&) = delete;
        CShared& operator=(const CShared&) = delete;
        ~CShared() { Release(); }
        explicit operator bool() const { return m_gate != nullptr; }
        void Release();

    private:
        friend class CStorageGate;
        explicit CShared(CStorageGate* gate) : m_gate(gate) {}
        CStorageGate* m_gate = nullptr;
    };

    // The exclusive hold, released when it goes. Move-only.
    class CExclusive {
    public:
        CExclusive() = default;
        CExclusive(CExclusive&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        CExclusive& operator=(CExclusive&& other) noexcept;
        CExclusive(const CExclusive&) = delete;
        CExclusive& operator=(const CExclusive&) = delete;
        ~CExclusive() { Release(); }
        explicit operator bool() const { return m_gate != nullptr; }
        void Release();

    private:
        friend class CStorageGate;
        explicit CExclusive(CStorageGate* gate) : m_gate(gate) {}
        CStorageGate* m_gate = nullptr;
    };

    CStorageGate() = default;
    CStorageGate(const CStorageGate&) = delete;
    CStorageGate& operator=(const CStorageGate&) = delete;

    // A shared hold, or an empty one while exclusive work runs or waits to
    // run. Never waits.
    [[nodiscard]] CShared TryShared();

    // Exclusive work. 101 (busy) at once while other exclusive work runs or
    // waits, without calling `mayStart`. Otherwise `mayStart` runs under
    // the gate's lock; its non-zero result is returned and nothing is held.
    // When it gives 0, new shared holds and joins are refused from then on,
    // the call waits until every shared hold has gone, and `held` holds the
    // gate: 0.
    [[nodiscard]] int EnterExclusive(const std::function<int()>& mayStart, CExclusive& held);

    // Runs `join` under the gate's lock and returns its result, unless
    // exclusive work runs or waits: 101 then, without calling it.
    [[nodiscard]] int Admit(const std::function<int()>& join);

    // True while exclusive work runs or waits.
    bool ExclusiveAsked() const;
    // The shared holds at this instant (read without the lock).
    size_t SharedCount() const { return m_sharedCount.load(); }

    // Called, outside the lock, each time the last shared hold goes (the
    // storage manager closes the folder then). Set once, before any hold.
    void SetIdleCallback(std::function<void()> idle) { m_idle = std::move(idle); }

private:
    void ReleaseShared();
    void ReleaseExclusive();

    // Set before use.
    std::function<void()> m_idle;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    size_t m_shared = 0;
    bool m_exclusive = false;
    // m_shared, for readers that must not take the lock.
    std::atomic<size_t> m_sharedCount{0};
};
