// What the value boxes and the record browser show: the text of a slot's value,
// the position text and the chart's label spacing. Plain functions, no widgets.
#pragma once

#include <optional>
#include <string>

namespace kestrel::ui {

// The text of slot i for value v; none when the slot is not written (0, 39, 51-59)
// or when an enumerated slot's value matches none of its codes.
std::optional<std::string> SlotValueText(int slot, double v);

// What slot i's value box shows for v: SlotValueText, and for an enumerated
// slot's code that matches none of its words the number itself, so a box never
// keeps a text of another record.
std::optional<std::string> SlotShownText(int slot, double v);

// "#5 / 120"
std::string PositionText(int position, int maximum);

// Rows between two labels on the time axis: 0 lets the chart choose (up to 40
// rows), otherwise rows / 40 rounded half to even.
int LabelStep(int rows);

}  // namespace kestrel::ui
