// Test helper: a whole frame log or packet log as one text, to compare two decodings.
#pragma once

#include <string>

#include "packetwalker.h"

namespace kestrel::test {

inline std::string FrameLogText(const FrameLog& log) {
    std::string text;
    for (size_t i = 0; i < log.Size(); ++i) {
        log.AppendLine(text, i);
        text.append("\r\n");
    }
    return text;
}

inline std::string PacketLogText(const PacketLog& log) {
    std::string text;
    for (size_t i = 0; i < log.Size(); ++i) {
        log.AppendLine(text, i);
        text.push_back('\n');
    }
    return text;
}

}  // namespace kestrel::test
