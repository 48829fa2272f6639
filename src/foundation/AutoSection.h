#pragma once
// The one recursive lock of the system and its scoped holder. Every critical
// section is the lifetime of one utils::CAutoLock; nothing locks by hand.

#include <pthread.h>

namespace utils {

// One recursive POSIX mutex. Lives and dies with the object that embeds it.
// Thread-safe by nature; not copyable.
class CAutoSection {
public:
    CAutoSection() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~CAutoSection() { pthread_mutex_destroy(&m_mutex); }
    CAutoSection(const CAutoSection&) = delete;
    CAutoSection& operator=(const CAutoSection&) = delete;

private:
    friend class CAutoLock;
    pthread_mutex_t m_mutex;
};

// Holds a CAutoSection from construction to destruction. A failed lock call
// (which a valid recursive mutex never gives) leaves the holder not held.
// One thread at a time; the section must outlive the holder.
class CAutoLock {
public:
    explicit CAutoLock(CAutoSection& section)
        : m_mutex(&section.m_mutex), m_held(pthread_mutex_lock(m_mutex) == 0) {}
    ~CAutoLock() {
        if (m_held) {
            pthread_mutex_unlock(m_mutex);
        }
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    pthread_mutex_t* m_mutex;
    bool m_held;
};

}  // namespace utils
