// The frame check sequence of HDLC and AX.25: CRC-16/X.25.
#pragma once

#include <cstdint>
#include <span>

namespace kestrel::modem {

// Reflected polynomial 0x8408 (x^16 + x^12 + x^5 + 1), start 0xFFFF, the result
// inverted. A frame sends it low byte first after its last byte.
uint16_t Fcs(std::span<const uint8_t> data);

}  // namespace kestrel::modem
