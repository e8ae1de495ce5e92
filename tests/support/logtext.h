// Test helper: a whole frame log or packet log as one text, to compare two decodings.
#pragma once

#include <string>
#include <string_view>

#include "packetwalker.h"

namespace kestrel::test {

// Every line of a log, each followed by eol.
template <typename Log>
std::string LogText(const Log& log, std::string_view eol) {
    std::string text;
    for (size_t i = 0; i < log.Size(); ++i) {
        log.AppendLine(text, i);
        text.append(eol);
    }
    return text;
}

inline std::string FrameLogText(const FrameLog& log) { return LogText(log, "\r\n"); }
inline std::string PacketLogText(const PacketLog& log) { return LogText(log, "\n"); }

}  // namespace kestrel::test
