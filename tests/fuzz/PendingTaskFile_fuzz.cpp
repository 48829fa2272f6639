// Task files (the "Pending" folder) on arbitrary bytes. The reader takes the
// input as a file's content; whenever it reads a task, the writer's text of
// that task must read back as the same task. The writer also takes the
// input as lists: byte 0 chooses, then lines up to a zero byte are MACs and
// the lines after it paths; whatever the writer accepts reads back as those
// MACs (each once, in order) and paths. A task that did not read back would
// send other files, or to other devices, than the user chose.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/TextHelpers.h"
#include "fuzz/FuzzSupport.h"
#include "server/PendingTaskFile.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "pending task file: %s\n", what);
        std::abort();
    }
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& lines) {
    std::vector<std::wstring> wide;
    for (const std::string& line : lines) {
        wide.push_back(utf8_to_utf16(line));
    }
    return wide;
}

std::vector<std::string> Narrow(const std::vector<std::wstring>& lines) {
    std::vector<std::string> narrow;
    for (const std::wstring& line : lines) {
        narrow.push_back(utf16_to_utf8(line));
    }
    return narrow;
}

// Writes `macs` and `paths`; when the writer accepts them, its text must
// read back as them (a MAC listed twice comes back once).
void ExpectReadBack(const std::vector<std::string>& macs, const std::vector<std::string>& paths) {
    std::string content;
    std::string error;
    if (!FormatPendingTask(macs, paths, content, error)) {
        Check(!error.empty(), "a refusal without a reason");
        return;
    }
    std::vector<std::string> once;
    for (const std::string& mac : macs) {
        if (std::find(once.begin(), once.end(), mac) == once.end()) {
            once.push_back(mac);
        }
    }
    PendingTask task;
    Check(ParsePendingTask(content, task), "the writer's text is refused");
    Check(task.macs == Wide(once), "the MACs do not read back");
    Check(task.paths == Wide(paths), "the paths do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        PendingTask task;
        if (ParsePendingTask(text, task)) {
            ExpectReadBack(Narrow(task.macs), Narrow(task.paths));
        } else {
            Check(task.macs.empty() && task.paths.empty(), "a refused file left a task");
        }
        return 0;
    }
    const size_t split = std::min(text.find('\0'), text.size());
    const std::string_view rest = split < text.size() ? text.substr(split + 1) : std::string_view();
    ExpectReadBack(Lines(text.substr(0, split)), Lines(rest));
    return 0;
}
