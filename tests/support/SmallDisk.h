#pragma once
// A small tmpfs mounted over a folder for the life of the object, for tests
// of what a full disk does; lazily unmounted even when the test fails half
// way. Mounting needs root (CAP_SYS_ADMIN): a test skips when Mounted() is
// false, saying why (Error()).
//
// One thread at a time; not copyable.

#include <errno.h>
#include <sys/mount.h>

#include <string>

namespace test_support {

class CSmallDisk {
public:
    // `size` as mount(8) takes it ("64k", "8m").
    CSmallDisk(const std::string& folder, const std::string& size) : m_folder(folder) {
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~CSmallDisk() {
        if (m_mounted) {
            (void)::umount2(m_folder.c_str(), MNT_DETACH);
        }
    }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    int Error() const { return m_error; }

private:
    const std::string m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

}  // namespace test_support
