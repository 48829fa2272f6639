#include "protocol/LogMasking.h"

#include <algorithm>
#include <array>

#include "foundation/CVRLog.h"

namespace {

// Attribute names whose values are secrets. Only the authorisation
// request's PIN travels in a body today.
constexpr std::array<std::string_view, 1> kSecretAttributes = {"pin"};

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// When an attribute named `name` starts at `at` (a blank before it, then
// optional blanks, '=', optional blanks and a quote), returns the index of
// the opening quote; otherwise npos.
size_t QuoteAfterName(std::string_view text, size_t at, std::string_view name) {
    if (at == 0 || !IsXmlSpace(text[at - 1]) || text.substr(at, name.size()) != name) {
        return std::string_view::npos;
    }
    size_t i = at + name.size();
    while (i < text.size() && IsXmlSpace(text[i])) {
        ++i;
    }
    if (i >= text.size() || text[i] != '=') {
        return std::string_view::npos;
    }
    ++i;
    while (i < text.size() && IsXmlSpace(text[i])) {
        ++i;
    }
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) {
        return std::string_view::npos;
    }
    return i;
}

// Masks `body` from its start and stops once the result is longer than
// `stopAfter`: what follows would be cut from the log line anyway, and a
// list body of many megabytes is then never copied whole.
std::string MaskSecrets(std::string_view body, size_t stopAfter) {
    // Only where a secret's name could begin is there anything to look at;
    // the bytes up to there are copied at once (every received body is
    // logged, so this runs for each uploaded file).
    std::string out;
    out.reserve(std::min(body.size(), stopAfter + 1));
    size_t i = 0;
    while (i < body.size() && out.size() <= stopAfter) {
        size_t next = body.size();
        for (std::string_view name : kSecretAttributes) {
            next = std::min(next, body.find(name.front(), i));
        }
        if (next > i) {
            const size_t take = std::min(next - i, stopAfter + 1 - out.size());
            out.append(body.substr(i, take));
            i += take;
            continue;
        }
        size_t quote = std::string_view::npos;
        for (std::string_view name : kSecretAttributes) {
            quote = QuoteAfterName(body, i, name);
            if (quote != std::string_view::npos) {
                break;
            }
        }
        if (quote == std::string_view::npos) {
            out.push_back(body[i]);
            ++i;
            continue;
        }
        const size_t close = body.find(body[quote], quote + 1);
        out.append(body.substr(i, quote + 1 - i));
        out.append(kMaskedSecret);
        if (close == std::string_view::npos) {
            return out;
        }
        out.push_back(body[close]);
        i = close + 1;
    }
    return out;
}

std::string CutForLog(std::string masked, size_t fullSize) {
    if (masked.size() <= kMaxLoggedBodyBytes) {
        return masked;
    }
    size_t cut = kMaxLoggedBodyBytes;
    // Step back over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    masked.resize(cut);
    masked += " ... [cut, " + std::to_string(fullSize) + " bytes]";
    return masked;
}

// Where the body starts once its XML declaration and the line breaks after
// it are skipped, as CVRLog::TrimXMLHeader skips them (which is asked on a
// short prefix only, so the body is not copied).
size_t BodyStart(std::string_view body) {
    const std::string prefix(body.substr(0, 64));
    const size_t trimmed = CVRLog::TrimXMLHeader(prefix).size();
    if (trimmed == prefix.size()) {
        return 0;
    }
    size_t start = prefix.size() - trimmed;
    while (start < body.size() && body[start] == '\n') {
        ++start;
    }
    return start;
}

}  // namespace

std::string MaskSecretsForLog(const std::string& body) {
    return CutForLog(MaskSecrets(body, kMaxLoggedBodyBytes), body.size());
}

std::string BodyForLog(std::string_view body) {
    return BodyForLog(body, body.size());
}

std::string BodyForLog(std::string_view start, size_t bodySize) {
    const size_t declaration = BodyStart(start);
    const std::string_view text = start.substr(declaration);
    if (text.empty()) {
        return std::string();
    }
    return CutForLog(MaskSecrets(text, kMaxLoggedBodyBytes), bodySize - declaration);
}
