/*
 * Sheds and restores the two file-access capabilities through raw capget and capset calls on
 * version-3 capability data, whose two 32-bit words cover the capability numbers and whose first
 * word holds both bits. The constructor clears them from the thread's effective set and records
 * whether the destructor must put them back. The destructor adds back only what the permitted set
 * still holds. DropFileAccessOverrideForExec works on the bounding set instead, for a child about
 * to exec.
 */
#include "support/FileAccessOverride.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace test_support {

namespace {

constexpr uint32_t kOverrideBits =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);  // both in the first word

bool GetCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

CWithoutFileAccessOverride::CWithoutFileAccessOverride() {
    __user_cap_data_struct data[2] = {};
    if (!GetCapabilities(data)) {
        return;
    }
    // No override bits in effect (not root, or already shed): InEffect is true and m_restore stays
    // false, so the destructor changes nothing.
    if ((data[0].effective & kOverrideBits) == 0) {
        m_inEffect = true;  // nothing to shed
        return;
    }
    // Only the effective set is cleared; permitted keeps both bits so the destructor may raise
    // them again.
    data[0].effective &= ~kOverrideBits;
    m_inEffect = SetCapabilities(data);
    m_restore = m_inEffect;
}

CWithoutFileAccessOverride::~CWithoutFileAccessOverride() {
    if (!m_restore) {
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (GetCapabilities(data)) {
        // Still in the permitted set, so the thread may take them back.
        data[0].effective |= data[0].permitted & kOverrideBits;
        (void)SetCapabilities(data);
    }
}

bool DropFileAccessOverrideForExec() {
    // A process that is not root returns true without calling prctl.
    if (::geteuid() != 0) {
        return true;
    }
    return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

}  // namespace test_support
