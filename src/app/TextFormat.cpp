#include "app/TextFormat.h"

std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    size_t from = 0;
    for (const std::string& arg : args) {
        const size_t place = format.find("%@", from);
        if (place == std::string::npos) {
            break;
        }
        out.append(format, from, place - from);
        out += arg;
        from = place + 2;
    }
    out.append(format, from, std::string::npos);
    return out;
}
