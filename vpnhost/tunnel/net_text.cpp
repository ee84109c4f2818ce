/*
 * Text helpers for the command parsers: line and token splitting, trimming, strict signed integer
 * parsing, IPv4 and netmask conversions, log list formatting and a UTF-8 check. Newline detection
 * lives in one helper that works on raw bytes, so splitLines and trimSpacesAndNewlines agree on
 * what counts as a line break, including the multi-byte NEL and Unicode separators.
 */
#include "tunnel/net_text.h"

#include <charconv>
#include <limits>

namespace vpnhost::net_text {

namespace {

// Length of the newline sequence starting at text[i], or 0 when there is none.
size_t newlineLength(std::string_view text, size_t i) {
    // Callers pass i < text.size(); the multi-byte checks test the following bytes against the
    // bounds, so a sequence cut off at the end counts as no newline.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
        return 2;  // NEL
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        unsigned char c2 = static_cast<unsigned char>(text[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;  // LINE / PARAGRAPH SEPARATOR
    }
    return 0;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

template <typename Int>
std::optional<Int> parseSigned(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone "+" or "-" is refused here.
    if (text.empty()) return std::nullopt;
    // Checking every character first means from_chars only ever sees digits; a magnitude too large
    // even for the unsigned type fails through ec below.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse as unsigned magnitude so the most negative value is still representable.
    using Unsigned = std::make_unsigned_t<Int>;
    Unsigned magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const Unsigned maxPositive = static_cast<Unsigned>(std::numeric_limits<Int>::max());
    if (negative) {
        // For int32_t, "-2147483648" has magnitude 2147483648, which is max + 1, and maps straight
        // to the minimum because negating it as int32_t would overflow; "-2147483649" is refused.
        if (magnitude > maxPositive + 1) return std::nullopt;
        if (magnitude == maxPositive + 1) return std::numeric_limits<Int>::min();
        return -static_cast<Int>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<Int>(magnitude);
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = newlineLength(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        // A CR LF pair is two newlines with an empty line between them, and this check drops that
        // line, so "a\r\nb" gives ["a", "b"].
        if (i > start) lines.emplace_back(text.substr(start, i - start));
        i += n;
        start = i;
    }
    // The last line needs no trailing newline to be kept.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> splitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The end of the text acts as a final separator so the last piece is emitted; e.g. "a..b."
        // gives ["a", "b"].
        if (i == text.size() || text[i] == separator) {
            if (i > start) pieces.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::vector<std::string> splitTokens(std::string_view text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpaceOrTab(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isSpaceOrTab(text[i])) ++i;
        // Only spaces and tabs separate tokens; newline characters stay inside tokens.
        if (i > start) tokens.emplace_back(text.substr(start, i - start));
    }
    return tokens;
}

std::string trimSpaces(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpaceOrTab(text[b])) ++b;
    while (e > b && isSpaceOrTab(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string trimSpacesAndNewlines(std::string_view text) {
    // Strip from both ends until neither a space/tab nor a newline sequence remains there.
    size_t b = 0, e = text.size();
    for (;;) {
        if (b < e && isSpaceOrTab(text[b])) {
            ++b;
        } else if (b < e && newlineLength(text.substr(0, e), b) > 0) {
            b += newlineLength(text.substr(0, e), b);
        } else {
            break;
        }
    }
    for (;;) {
        if (e > b && isSpaceOrTab(text[e - 1])) {
            --e;
            continue;
        }
        bool trimmed = false;
        // Tries sequences of 1 to 3 bytes ending exactly at e. Requiring the length found to equal
        // n means only a whole sequence ending at e is removed, never the tail bytes of one alone.
        for (size_t n = 1; n <= 3 && n <= e - b; ++n) {
            if (newlineLength(text.substr(0, e), e - n) == n) {
                e -= n;
                trimmed = true;
                break;
            }
        }
        if (!trimmed) break;
    }
    return std::string(text.substr(b, e - b));
}

std::optional<int32_t> parseInt32(std::string_view text) { return parseSigned<int32_t>(text); }
std::optional<int64_t> parseInt64(std::string_view text) { return parseSigned<int64_t>(text); }

bool isDottedQuad(std::string_view text) {
    auto pieces = splitNonEmpty(text, '.');
    if (pieces.size() != 4) return false;
    for (const auto& piece : pieces) {
        auto value = parseInt32(piece);
        if (!value || *value < 0 || *value > 255) return false;
    }
    return true;
}

int netmaskToPrefix(std::string_view mask) {
    auto pieces = splitNonEmpty(mask, '.');
    if (pieces.size() != 4) return 32;
    uint32_t bits = 0;
    for (const auto& piece : pieces) {
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // An unreadable piece counts as zero, which ends the run of one bits there.
        if (ec != std::errc() || end != piece.data() + piece.size()) value = 0;
        bits = (bits << 8) | value;
    }
    int prefix = 0;
    for (uint32_t probe = 0x80000000u; probe != 0 && (bits & probe); probe >>= 1) ++prefix;
    return prefix;
}

std::string maskString(int prefix) {
    // The clamps keep the shift below 32 bits; e.g. 20 gives 0xFFFFF000, which prints as
    // 255.255.240.0.
    if (prefix >= 32) return "255.255.255.255";
    if (prefix <= 0) return "0.0.0.0";
    uint32_t mask = 0xFFFFFFFFu << (32 - prefix);
    return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFF) + "." +
           std::to_string((mask >> 8) & 0xFF) + "." + std::to_string(mask & 0xFF);
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        // Items are wrapped in double quotes as they are, with no escaping.
        out += "\"" + items[i] + "\"";
    }
    out += "]";
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix never compares equal.
    return text.substr(0, prefix.size()) == prefix;
}

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t extra;
        uint32_t cp;
        // The lead byte sets how many continuation bytes follow and which of its own bits start
        // the code point; a stray continuation byte, or 0xF8 and above as a lead, falls to the
        // final branch.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must be inside the text.
        if (i + extra >= bytes.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Reject overlong forms, surrogates and values beyond Unicode.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace vpnhost::net_text
