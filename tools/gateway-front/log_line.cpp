/*
 * Writes prefixed lines to standard error and makes client text printable for them.
 */
#include "log_line.h"

#include <unistd.h>

namespace gateway_front {

void logLine(std::string_view text) {
    std::string line = "talvoren-gateway-front: ";
    line += text;
    line += '\n';
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) return;  // nowhere to report that the log is gone
        done += static_cast<size_t>(n);
    }
}

std::string printable(std::string_view text, size_t limit) {
    std::string out;
    // Space, controls and every byte from 0x7f up become "?", so "a b\n" is logged as "a?b?".
    for (const char c : text.substr(0, limit)) out += (c > 0x20 && c < 0x7f) ? c : '?';
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace gateway_front
