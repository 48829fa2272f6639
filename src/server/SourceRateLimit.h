#pragma once
// How often discovery answers. A reply is many times the size of the
// request, and a datagram's sender address is whatever the sender wrote, so
// an unbounded answerer would let anyone on the network flood a third host
// with replies. Each source address gets a few answers a second (a phone
// asks a few times while it looks for servers), and all sources together a
// bounded number, so neither one host nor many spoofed ones get more.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// Token buckets per source address and one for all of them. One thread at a
// time (the discovery thread owns it). Time is passed in, so tests need no
// clock. Holds at most `maxSources` addresses; an address whose bucket has
// filled up again is forgotten when room is needed.
class CSourceRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // One address: a burst, then a steady rate.
        double perSourceBurst = 8;
        double perSourcePerSecond = 4;
        // All addresses together.
        double totalBurst = 64;
        double totalPerSecond = 32;
        // Addresses remembered at once; a new one beyond them is refused
        // until remembered ones have gone quiet.
        size_t maxSources = 1024;
    };

    // What Admit decided.
    enum class Verdict {
        eAnswer,
        // The source's own share is spent.
        eSourceOverRate,
        // The share of all sources together is spent (or no address can
        // be remembered just now).
        eTotalOverRate,
    };

    explicit CSourceRateLimit(const Limits& limits);
    CSourceRateLimit(const CSourceRateLimit&) = delete;
    CSourceRateLimit& operator=(const CSourceRateLimit&) = delete;

    // Whether a request from `source` (an IPv4 address) may be answered at
    // `now`; eAnswer charges it to the source and to the total. A refusal
    // charges nothing, so a phone is not held back longer for a flood it
    // did not send. `firstRefusal` is set when this refusal is the first
    // since the source (or, for eTotalOverRate, any source) was last
    // answered: worth one log line, the rest are not.
    Verdict Admit(uint32_t source, Clock::time_point now, bool* firstRefusal);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point refilled;
        bool refusing = false;
    };
    static void Refill(Bucket& bucket, double burst, double perSecond, Clock::time_point now);
    // Forgets every address whose bucket is full again; false when none is.
    bool ForgetQuietSources(Clock::time_point now);

    // Set at construction.
    const Limits m_limits;

    Bucket m_total;
    std::unordered_map<uint32_t, Bucket> m_sources;
    // No address is forgotten before then (a scan that found none quiet
    // is not repeated for every datagram).
    Clock::time_point m_nextForgetScan;
};
