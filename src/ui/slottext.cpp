// Slot value texts.
#include "slottext.h"

#include <cmath>

#include "slotwords.h"
#include "textformat.h"

namespace kestrel::ui {

// Enumerated slots are tested first, so their words take precedence over the numeric ranges below,
// and an enumerated code with no word gives none. Any other slot outside the listed ranges also
// gives none.
std::optional<std::string> SlotValueText(int slot, double v) {
    if (IsEnumeratedSlot(slot)) {
        if (const auto word = SlotStateWord(slot, v)) return std::string(*word);
        return std::nullopt;
    }
    if (slot >= 2 && slot <= 9) return TwoDecimalsText(v);
    if (slot >= 10 && slot <= 37) return WholeNumberText(v);
    if (slot == 40 || slot == 50) return WholeNumberText(v);
    if (slot >= 60 && slot <= 70) return WholeNumberText(v);
    if (slot >= 71 && slot <= 168) return TwoDecimalsText(v);
    return std::nullopt;  // 0, 39, 51 to 59
}

// The fallback to the bare number applies only to enumerated slots. A non-enumerated slot outside
// the ranges stays none even here.
std::optional<std::string> SlotShownText(int slot, double v) {
    if (auto text = SlotValueText(slot, v)) return text;
    if (IsEnumeratedSlot(slot)) return NumberText(v);
    return std::nullopt;
}

std::string PositionText(int position, int maximum) {
    std::string text(1, '#');
    text += std::to_string(position);
    text += " / ";
    text += std::to_string(maximum);
    return text;
}

// Examples: 40 rows gives 0; 100 rows is 2.5, which rounds to 2; 140 rows is 3.5, which rounds to
// 4.
int LabelStep(int rows) {
    if (rows <= 40) return 0;
    return static_cast<int>(std::nearbyint(rows / 40.0));  // the default rounding mode: halves to even
}

}  // namespace kestrel::ui
