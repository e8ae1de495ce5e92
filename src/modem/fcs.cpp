/*
 * Computes the AX.25 frame check sequence a byte at a time, from a 256-entry table built at
 * compile time.
 */
#include "fcs.h"

#include <array>

namespace kestrel::modem {

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Fcs(std::span<const uint8_t> data) {
    uint16_t crc = 0xFFFF;
    // The register's low byte XOR the input byte picks the entry that accounts for the eight bits
    // shifted out.
    for (uint8_t byte : data) crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

}  // namespace kestrel::modem
