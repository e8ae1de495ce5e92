// Test helper: the generator's frames as SatNOGS DB serves and exports them:
// telemetry API items one second apart from 2026-01-01 12:00:00 UTC, heard by two
// observers in turn, and lines of the CSV export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framebuffer.h"

namespace kestrel::test {

// Image i (its bytes from index 2 on, as a KISS log holds them) as a telemetry item.
inline std::string SatnogsItem(const std::vector<std::vector<uint8_t>>& images, size_t i) {
    std::string hex;
    for (size_t k = 2; k < images[i].size(); ++k) hex += HexByte(images[i][k]);
    const std::string second = std::to_string(100 + i).substr(1);
    return "{\"sat_id\":\"XYZ\",\"norad_cat_id\":43017,\"transmitter\":\"abc\",\"app_source\":\"network\","
           "\"observer\":\"" + std::string(i % 2 ? "DL1ABC-JO62" : "OK2XYZ-JN79") +
           "\",\"frame\":\"" + hex + "\",\"timestamp\":\"2026-01-01T12:00:" + second + "Z\"}";
}

// Images [from, to) as a JSON list of items.
inline std::string SatnogsList(const std::vector<std::vector<uint8_t>>& images, size_t from, size_t to) {
    std::string text = "[";
    for (size_t i = from; i < to; ++i) text += (i > from ? "," : "") + SatnogsItem(images, i);
    return text + "]";
}

}  // namespace kestrel::test
