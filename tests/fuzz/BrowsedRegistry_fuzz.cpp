// A device's browsed-files registry (".dat") on arbitrary file contents:
// loaded from a file as a listing does; when it was readable, every entry is
// marked seen with its own date, saved, and loaded into a fresh registry,
// which must hold the same files with the same dates, or the next listing
// would flag old files as new.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/TextHelpers.h"
#include "fuzz/FuzzSupport.h"
#include "store/CFileListBrowsed.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "browsed registry: %s\n", what);
        std::abort();
    }
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_support::TemporaryHome() + "AA-BB-CC-DD-EE-FF.dat";
    WriteFile(path, data, size);
    const std::wstring widePath = utf8_to_utf16(path);

    CFileListBrowsed first;
    if (!first.Initialize(widePath)) {
        return 0;
    }
    // Only files seen by this listing are saved: mark them all, each with
    // the date it was loaded with, so nothing changes but the flag.
    const CFileListBrowsed::DeviceEntries loaded = first.GetEntries();
    for (const auto& device : loaded) {
        for (const auto& file : device.second) {
            CFileListBrowsed::CFileBrowsed browsed = file.second;
            Check(first.IsAlreadyBrowsed(device.first, file.first, browsed),
                  "a loaded entry is not recognised with its own date");
        }
    }
    Check(first.Save(), "the registry could not be saved");

    CFileListBrowsed second;
    Check(second.Initialize(widePath), "the registry's own file does not load");
    // A name the file cannot carry as it is comes back with U+FFFD in place
    // of what it held, and may then share its name with another entry
    // (whose date it may carry).
    size_t firstCount = 0;
    bool allCarried = true;
    for (const auto& device : first.GetEntries()) {
        firstCount += device.second.size();
        allCarried = allCarried && fuzz_support::CarriedAsIs(device.first);
        for (const auto& file : device.second) {
            allCarried = allCarried && fuzz_support::CarriedAsIs(file.first.string());
        }
    }
    for (const auto& device : first.GetEntries()) {
        if (!fuzz_support::CarriedAsIs(device.first)) {
            continue;
        }
        const auto otherDevice = second.GetEntries().find(device.first);
        Check(otherDevice != second.GetEntries().end(), "a device was lost on save");
        for (const auto& file : device.second) {
            if (!fuzz_support::CarriedAsIs(file.first.string())) {
                continue;
            }
            const auto other = otherDevice->second.find(file.first);
            Check(other != otherDevice->second.end(), "a file was lost on save");
            Check(!allCarried || other->second.lmd == file.second.lmd,
                  "a file's date changed on save");
        }
    }
    size_t secondCount = 0;
    for (const auto& device : second.GetEntries()) {
        secondCount += device.second.size();
    }
    Check(allCarried ? firstCount == secondCount : secondCount <= firstCount,
          "save added entries");
    return 0;
}
