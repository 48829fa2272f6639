// The "config.cfg" reader on arbitrary file contents. The line reader runs
// in memory and its tree is written out and read again: the writer's text
// must be accepted whole and read back to the same tree (the same text), or
// a restart would lose or move settings. Then the store loads the same bytes
// from a file, which also exercises the ".damaged" copy of a refused file,
// and must agree with the line reader.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/CVRSettingsFileReader.h"
#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsStore.h"
#include "fuzz/FuzzSupport.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "settings file: %s\n", what);
        std::abort();
    }
}

// Reads `contents` into a fresh tree and returns the tree as the writer
// prints it; `code` receives the reader's result.
std::string ReadAndPrint(const std::string& contents, int& code) {
    CVRSettingsNameSpace root(nullptr, "Root");
    CVRSettingsFileReader reader(&root);
    size_t failedLine = 0;
    code = reader.ReadAll(contents, &failedLine);
    std::ostringstream out;
    root.PrintNameSpaceToStream(out);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string contents(reinterpret_cast<const char*>(data), size);

    int code = 0;
    const std::string printed = ReadAndPrint(contents, code);
    int againCode = 0;
    const std::string again = ReadAndPrint(printed, againCode);
    Check(againCode == settings_file::kLineAccepted, "the writer's own text is refused");
    Check(again == printed, "a tree does not read back as it was written");

    // A refused file is copied aside with two fsyncs, which would bring the
    // run down to a few dozen inputs a second; that branch takes every 32nd
    // length only, an accepted file every time.
    if (code != settings_file::kLineAccepted && size % 32 != 0) {
        return 0;
    }
    const std::string path = fuzz_support::TemporaryHome() + "config.cfg";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    CVRSettingsStore store(path);
    Check(store.LoadConfiguration() == (code == settings_file::kLineAccepted),
          "the store and the line reader disagree on the file");
    return 0;
}
