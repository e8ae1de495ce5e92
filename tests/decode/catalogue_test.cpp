// The channel catalogue: texts written into the slots, group lookup and grid cells.
#include "catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace kestrel {
namespace {

// Each setter stores its text in a map keyed by slot, so a second write to the same slot replaces
// the first, while writes counts every call, replacements included.
struct RecordingSlots : ChannelSlotTexts {
    std::map<int, std::string> captions, units, toolTips;
    int writes = 0;
    void SetToolTip(int i, std::string_view t) override { toolTips[i] = t; ++writes; }
    void SetCaption(int i, std::string_view t) override { captions[i] = t; ++writes; }
    void SetUnit(int i, std::string_view t) override { units[i] = t; ++writes; }
};

// Of the 169 slots, 161 get a caption, so eight get none; four of them (0, 39, 54, 59) are checked
// by number. Slot 165 repeats slot 161's caption but carries mA, and slot 1 gets a caption without
// a unit.
TEST(ChannelCatalogue, InitWritesCaptionsUnitsAndToolTips) {
    RecordingSlots slots;
    InitChannelCatalogue(slots);
    for (int untouched : {0, 39, 54, 59}) EXPECT_FALSE(slots.captions.contains(untouched)) << untouched;
    EXPECT_EQ(slots.captions.size(), 169u - 8u);
    EXPECT_EQ(slots.captions[34], "PosZ");
    EXPECT_EQ(slots.captions[32], "Pos X");
    EXPECT_EQ(slots.captions[50], ".");
    EXPECT_EQ(slots.captions[53], "....");
    EXPECT_EQ(slots.captions[77], "Batt B Capacity");
    EXPECT_EQ(slots.units[77], "V");
    EXPECT_EQ(slots.units[67], "mAh");
    EXPECT_EQ(slots.captions[165], slots.captions[161]);
    EXPECT_EQ(slots.units[165], "mA");
    EXPECT_FALSE(slots.units.contains(1));  // "Temp Sensor Set" has no unit
    EXPECT_EQ(slots.toolTips.size(), 24u);
    EXPECT_TRUE(slots.toolTips.contains(14) && slots.toolTips.contains(37));
    // Captions repeat in blocks: 20-25 again at 26-31, and 97-128 again at 129-160, where the
    // first copy is in V and the second in mA (for example, 97 and 129).
    for (int i = 20; i <= 25; ++i) EXPECT_EQ(slots.captions[i], slots.captions[i + 6]) << i;
    for (int i = 97; i <= 128; ++i) {
        EXPECT_EQ(slots.captions[i], slots.captions[i + 32]) << i;
        EXPECT_EQ(slots.units[i], "V");
        EXPECT_EQ(slots.units[i + 32], "mA");
    }

    // Running the initialiser a second time over a copy writes the same texts again, so the
    // captions and units come out unchanged.
    RecordingSlots again = slots;
    InitChannelCatalogue(again);
    EXPECT_EQ(again.captions, slots.captions);
    EXPECT_EQ(again.units, slots.units);
}

// A slot maps to its table and to its offset from the group's first slot, for example 38 - 10 = 28
// in AocsState and 168 - 97 = 71 in NodePower. Slots 0, 39, 54, 59, 169 and -1 belong to no group.
TEST(ChannelCatalogue, GroupLookup) {
    struct Case {
        int slot;
        std::optional<TableId> table;
        int valueIndex;
    };
    const Case cases[] = {
        {0, std::nullopt, 0},         {1, TableId::ObcTemperature, 0}, {9, TableId::ObcTemperature, 8},
        {10, TableId::AocsState, 0},  {38, TableId::AocsState, 28},    {39, std::nullopt, 0},
        {40, TableId::ObcStatus, 0},  {53, TableId::ObcStatus, 13},    {54, std::nullopt, 0},
        {59, std::nullopt, 0},        {60, TableId::Battery, 0},       {70, TableId::Battery, 10},
        {71, TableId::PcuPower, 0},   {96, TableId::PcuPower, 25},     {97, TableId::NodePower, 0},
        {168, TableId::NodePower, 71}, {169, std::nullopt, 0},         {-1, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto group = ChannelGroup(c.slot);
        ASSERT_EQ(group.has_value(), c.table.has_value()) << c.slot;
        if (!group) continue;
        EXPECT_EQ(group->table, *c.table) << c.slot;
        EXPECT_EQ(group->valueIndex, c.valueIndex) << c.slot;
    }
}

// Every slot shown on a tab must take its own (tab, row, column) cell, with the column from 1 to
// 4; slots on Tab::Outside are left out of the check.
TEST(ChannelCatalogue, GridCellsAreUniquePerTab) {
    std::set<std::tuple<int, int, int>> cells;
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelEntry& e = kChannelCatalogue[i];
        if (e.tab == Tab::Outside) continue;
        EXPECT_TRUE(cells.insert({static_cast<int>(e.tab), e.row, e.column}).second) << "slot " << i;
        EXPECT_GE(e.column, 1);
        EXPECT_LE(e.column, 4);
    }
    EXPECT_EQ(kChannelCatalogue[38].tab, Tab::Aocs);
    EXPECT_EQ(kChannelCatalogue[38].row, 2);
    EXPECT_EQ(kChannelCatalogue[1].row, 15);
    EXPECT_EQ(kChannelCatalogue[1].column, 3);
}

// Each slot of a three-slot run maps to the run's first slot: 14-16 give 14 and 35-37 give 35,
// while the neighbours 13 and 38 give nothing.
TEST(ChannelCatalogue, VectorTriples) {
    EXPECT_FALSE(VectorTripleStart(13));
    EXPECT_EQ(VectorTripleStart(14), 14);
    EXPECT_EQ(VectorTripleStart(16), 14);
    EXPECT_EQ(VectorTripleStart(35), 35);
    EXPECT_EQ(VectorTripleStart(37), 35);
    EXPECT_FALSE(VectorTripleStart(38));
}

}  // namespace
}  // namespace kestrel
