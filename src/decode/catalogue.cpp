// Channel group lookup and the writing of the catalogue into the window.
#include "catalogue.h"

namespace kestrel {

// Scans kPacketLayouts in order and takes the first layout whose slots firstSlot to firstSlot +
// field count - 1 hold the index. The value index is the offset into that range. For example, with
// firstSlot 60 and 11 fields, slot 65 gives value index 5, and slot 71 falls to the next layout.
// An index that no layout holds gives none.
std::optional<ChannelGroupRef> ChannelGroup(int index) {
    for (const PacketLayout& layout : kPacketLayouts) {
        const int count = static_cast<int>(layout.fields.size());
        if (index >= layout.firstSlot && index < layout.firstSlot + count)
            return ChannelGroupRef{&layout, layout.table, index - layout.firstSlot};
    }
    return std::nullopt;
}

// Slots 14 to 37 form eight X, Y, Z triples starting at 14. Integer division rounds down to the
// triple's first slot: 22 gives 14 + 8 / 3 * 3 = 20, and 37 gives 35.
std::optional<int> VectorTripleStart(int index) {
    if (index < 14 || index > 37) return std::nullopt;
    return 14 + (index - 14) / 3 * 3;
}

void InitChannelCatalogue(ChannelSlotTexts& slots) {
    // Tool tips come first and only for the vector slots 14 to 37. Captions and units for every
    // slot follow, and an empty catalogue text skips its call, so that slot keeps what it had.
    for (int i = 14; i <= 37; ++i) slots.SetToolTip(i, kVectorToolTip);
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelEntry& entry = kChannelCatalogue[i];
        if (!entry.caption.empty()) slots.SetCaption(i, entry.caption);
        if (!entry.unit.empty()) slots.SetUnit(i, entry.unit);
    }
}

}  // namespace kestrel
