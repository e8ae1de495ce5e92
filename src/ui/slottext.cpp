// Slot value texts.
#include "slottext.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "textformat.h"

namespace kestrel::ui {

namespace {

using Codes = std::initializer_list<std::pair<double, const char*>>;

std::optional<std::string> Enumerated(double v, Codes codes) {
    for (const auto& [code, text] : codes)
        if (v == code) return std::string(text);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SlotValueText(int slot, double v) {
    if (slot == 1) return Enumerated(v, {{0, "SET 0"}, {1, "SET 1"}, {2, "SET 2"}, {3, "NONE"}});
    if (slot >= 2 && slot <= 9) return TwoDecimalsText(v);
    if (slot >= 10 && slot <= 37) return WholeNumberText(v);
    if (slot == 38) return Enumerated(v, {{0, "SUN"}, {1, "ECL"}});
    if (slot == 40 || slot == 50) return WholeNumberText(v);
    if (slot == 41 || slot == 43 || slot == 44) return std::string(v != 0 ? "True" : "False");
    if (slot == 42) return Enumerated(v, {{0, "#0"}, {1, "#1"}, {2, "#2"}, {3, "#3"}, {7, "BOOT"}});
    if (slot == 45) return Enumerated(v, {{0, "IDLE"}, {1, "BUSY"}});
    if (slot == 46 || slot == 48) return Enumerated(v, {{0, "BUS"}, {1, "PLD"}, {2, "DIAG"}, {3, "NONE"}});
    if (slot == 47) return Enumerated(v, {{0, "SAFE"}, {1, "LEOP"}, {2, "NORM"}});
    if (slot == 49) return Enumerated(v, {{0, "OFF"}, {1, "START"}, {2, "SEND"}, {3, "PEND"}});
    if (slot >= 60 && slot <= 70) return WholeNumberText(v);
    if (slot >= 71 && slot <= 168) return TwoDecimalsText(v);
    return std::nullopt;  // 0, 39, 51 to 59
}

std::string PositionText(int position, int maximum) {
    std::string text(1, '#');
    text += std::to_string(position);
    text += " / ";
    text += std::to_string(maximum);
    return text;
}

int LabelStep(int rows) {
    if (rows <= 40) return 0;
    return static_cast<int>(std::nearbyint(rows / 40.0));  // the default rounding mode: halves to even
}

}  // namespace kestrel::ui
