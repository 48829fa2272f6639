#pragma once
// Root reads every file whatever its mode, through two capabilities
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH). The tests of files that exist
// but cannot be read make them mode 000 and, when they run as root, shed
// those two capabilities, so the file is as unreadable to them as to the
// server of an ordinary user:
//
//     test_support::CWithoutFileAccessOverride unprivileged;
//     ASSERT_TRUE(unprivileged.InEffect());
//     ... open() of a mode-000 file now fails with EACCES ...
//
// Without root there is nothing to shed and InEffect() is true at once.

namespace test_support {

// Sheds the two capabilities from the calling thread's effective set while
// it lives (capabilities belong to threads, so other threads keep theirs)
// and takes them back when it ends. One thread: the one that made it.
class CWithoutFileAccessOverride {
public:
    CWithoutFileAccessOverride();
    ~CWithoutFileAccessOverride();
    CWithoutFileAccessOverride(const CWithoutFileAccessOverride&) = delete;
    CWithoutFileAccessOverride& operator=(const CWithoutFileAccessOverride&) = delete;

    // False when the kernel refused to shed them.
    bool InEffect() const { return m_inEffect; }

private:
    bool m_inEffect = false;
    bool m_restore = false;
};

// For a child between fork and exec: removes the two from its bounding
// set, so the program it executes runs without them even as root.
// Async-signal-safe. False when refused (without root there is nothing to
// remove and the result is true).
bool DropFileAccessOverrideForExec();

}  // namespace test_support
