/*
 * Escapes text for messages byte by byte: valid UTF-8 sequences and printable ASCII are copied
 * unchanged, and every other byte becomes a backslash escape.
 */
#include "utils/text.h"

#include <cstdint>

namespace borvane {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto at = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t c = at(i);
    size_t len;
    // lo and hi bound the second byte. They narrow after E0 and F0 to refuse overlong forms, after
    // ED to refuse surrogates, and after F4 to stay at or below U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Checks for room first, so a sequence cut off at the end returns 0 instead of reading past s.
    if (s.size() - i < len || at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

std::string escaped_text(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        if (c >= 0x80) {
            // An invalid sequence escapes only its first byte, and the bytes after it are examined
            // again; a lone 0xC3 becomes \xc3.
            if (size_t len = utf8_sequence(s, i)) {
                out.append(s.substr(i, len));
                i += len;
                continue;
            }
        } else if (c >= 0x20 && c != 0x7F && c != '\\') {
            out += char(c);
            ++i;
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
        ++i;
    }
    return out;
}

}  // namespace borvane
