// Test helper: frames of the serial TNC stream, long enough to count as frames.
#pragma once

#include <cstdint>
#include <vector>

#include "framebuilder.h"

namespace kestrel::test {

// A frame of `total` bytes from index 0: one packet and a padding packet that fills it.
inline std::vector<uint8_t> SerialFrame(uint16_t sequence, uint8_t id, uint32_t time,
                                        const std::vector<uint8_t>& payload, size_t total = 560) {
    const size_t used = FrameBuilder(sequence).Packet(id, time, payload).Build().size();
    return FrameBuilder(sequence)
        .Packet(id, time, payload)
        .Packet(0, 0, std::vector<uint8_t>(total - used - 11), 15, 0)
        .Build();
}

}  // namespace kestrel::test
