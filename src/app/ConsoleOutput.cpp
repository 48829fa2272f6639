#include "app/ConsoleOutput.h"

#include <unistd.h>

#include <cerrno>

namespace {

void WriteAll(int fd, const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace

void WriteConsoleLine(const std::string& line) {
    WriteAll(STDOUT_FILENO, line);
}

void WriteConsoleError(const std::string& line) {
    WriteAll(STDERR_FILENO, line);
}
