#include "app/ConsoleOutput.h"

#include <unistd.h>

#include "foundation/FdIo.h"

namespace {

// A console that has gone away (closed terminal, broken pipe) is ignored:
// there is nowhere left to report it.
void WriteAll(int fd, const std::string& line) {
    const std::string text = line + "\n";
    static_cast<void>(WriteFull(fd, text.data(), text.size()));
}

}  // namespace

void WriteConsoleLine(const std::string& line) {
    WriteAll(STDOUT_FILENO, line);
}

void WriteConsoleError(const std::string& line) {
    WriteAll(STDERR_FILENO, line);
}
