// The state words of the enumerated slots.
#include "slotwords.h"

#include <initializer_list>
#include <utility>

namespace kestrel {

namespace {

using Codes = std::initializer_list<std::pair<double, std::string_view>>;

// Searches the pairs in order with exact double equality, so a fractional or slightly-off reading
// such as 0.9999 matches no code and gives none.
std::optional<std::string_view> Enumerated(double v, Codes codes) {
    for (const auto& [code, text] : codes)
        if (v == code) return text;
    return std::nullopt;
}

}  // namespace

bool IsEnumeratedSlot(int slot) { return slot == 1 || slot == 38 || (slot >= 41 && slot <= 49); }

std::optional<std::string_view> SlotStateWord(int slot, double v) {
    if (slot == 1) return Enumerated(v, {{0, "SET 0"}, {1, "SET 1"}, {2, "SET 2"}, {3, "NONE"}});
    if (slot == 38) return Enumerated(v, {{0, "SUN"}, {1, "ECL"}});
    // These three slots never give none: any nonzero code, such as 2 or -0.5, reads "True", and 0
    // or -0.0 reads "False".
    if (slot == 41 || slot == 43 || slot == 44) return v != 0 ? "True" : "False";
    if (slot == 42) return Enumerated(v, {{0, "#0"}, {1, "#1"}, {2, "#2"}, {3, "#3"}, {7, "BOOT"}});
    if (slot == 45) return Enumerated(v, {{0, "IDLE"}, {1, "BUSY"}});
    if (slot == 46 || slot == 48) return Enumerated(v, {{0, "BUS"}, {1, "PLD"}, {2, "DIAG"}, {3, "NONE"}});
    if (slot == 47) return Enumerated(v, {{0, "SAFE"}, {1, "LEOP"}, {2, "NORM"}});
    if (slot == 49) return Enumerated(v, {{0, "OFF"}, {1, "START"}, {2, "SEND"}, {3, "PEND"}});
    // Slot 40 and every slot outside IsEnumeratedSlot end here.
    return std::nullopt;
}

}  // namespace kestrel
