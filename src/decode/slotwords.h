// The words of the enumerated channel slots: the state a code stands for, as the
// value boxes show it and the limits file names it.
#pragma once

#include <optional>
#include <string_view>

namespace kestrel {

// Whether a slot shows words rather than numbers (1, 38, 41 to 49 but 40).
bool IsEnumeratedSlot(int slot);

// The word for code v of an enumerated slot; none when the slot is not enumerated
// or v matches none of its codes.
std::optional<std::string_view> SlotStateWord(int slot, double v);

}  // namespace kestrel
