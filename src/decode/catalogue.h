// The channel catalogue: for each of the 169 channel slots its caption, unit,
// tool tip, the table value it shows and its tab and grid cell.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "history.h"
#include "packets.h"

namespace kestrel {

// Slots run 0 to 168. The catalogue's array and InitChannelCatalogue's loop both take their size
// from this constant. More than this many entries fails to compile. Fewer would leave the last
// ones value-initialised: empty caption and unit, Tab::Outside, row and column 0.
inline constexpr int kChannelCount = 169;

// The tabs of the window, in order; Outside: not on a tab (never visible).
enum class Tab : uint8_t { Outside, Tab0, EpsObc, Aocs, NodePower };

// One slot's texts and place. Entries are looked up only by slot index, never by caption.
struct ChannelEntry {
    std::string_view caption;  // empty: the slot keeps the caption it was created with
    std::string_view unit;     // empty: no unit
    // Every Outside entry in the catalogue has row and column 0, and every entry on a tab has both
    // from 1.
    Tab tab;
    // Rows used reach 15 on EpsObc, 8 on Aocs and 18 on NodePower, well inside int8_t.
    int8_t row;     // from 1 at the top; 0 outside the tabs
    // In the catalogue as given, no two slots of one tab share a (row, column) cell.
    int8_t column;  // 1 to 4 from the left; 0 outside the tabs
};

// Every caption button is created with this caption; slots without telemetry keep it.
inline constexpr std::string_view kInitialCaption = "Option1";
// InitChannelCatalogue sets this tool tip on slots 14 to 37, the same range for which
// VectorTripleStart gives a triple.
inline constexpr std::string_view kVectorToolTip = "If you press Shift and Click you can see XYZ-Graphs";

// Entry i belongs to slot i; the trailing comment on each entry is its index. Captions repeat:
// MagField X is at 20 and 26, and each node name appears once with V and once with mA. A caption
// therefore never identifies a slot. The grid order differs from the slot order: slots 10 to 13
// sit on Aocs row 1 in columns 3, 2, 1, 4, and slot 38 takes row 2 column 1 ahead of 14. Slots 166
// to 168 fill NodePower row 10 after 133. Slots 50 to 53 get captions but lie Outside. Tab0 has no
// entries.
inline constexpr std::array<ChannelEntry, kChannelCount> kChannelCatalogue = {{
    {"", "", Tab::Outside, 0, 0},  // 0
    {"Temp Sensor Set", "", Tab::EpsObc, 15, 3},  // 1
    {"Deck A Temp 1", "C", Tab::EpsObc, 11, 1},  // 2
    {"Deck B Temp 1", "C", Tab::EpsObc, 11, 2},  // 3
    {"Deck B Temp 2", "C", Tab::EpsObc, 11, 3},  // 4
    {"Deck B Temp 3", "C", Tab::EpsObc, 11, 4},  // 5
    {"Deck C Temp 1", "C", Tab::EpsObc, 12, 1},  // 6
    {"Deck C Temp 2", "C", Tab::EpsObc, 12, 2},  // 7
    {"Deck C Temp 3", "C", Tab::EpsObc, 12, 3},  // 8
    {"Deck C Temp 4", "C", Tab::EpsObc, 12, 4},  // 9
    {"Att TOD<-SAT S", "", Tab::Aocs, 1, 3},  // 10
    {"Att TOD<-SAT X", "", Tab::Aocs, 1, 2},  // 11
    {"Att TOD<-SAT Y", "", Tab::Aocs, 1, 1},  // 12
    {"Att TOD<-SAT Z", "", Tab::Aocs, 1, 4},  // 13
    {"Ang Rate X", "°/s", Tab::Aocs, 2, 2},  // 14
    {"Ang Rate Y", "°/s", Tab::Aocs, 2, 3},  // 15
    {"Ang Rate Z", "°/s", Tab::Aocs, 2, 4},  // 16
    {"Ang Acc X", "°/s²", Tab::Aocs, 3, 1},  // 17
    {"Ang Acc Y", "°/s²", Tab::Aocs, 3, 2},  // 18
    {"Ang Acc Z", "°/s²", Tab::Aocs, 3, 3},  // 19
    {"MagField X", "nT", Tab::Aocs, 3, 4},  // 20
    {"MagField Y", "nT", Tab::Aocs, 4, 1},  // 21
    {"MagField Z", "nT", Tab::Aocs, 4, 2},  // 22
    {"Sun Vector X", "", Tab::Aocs, 4, 3},  // 23
    {"Sun Vector Y", "", Tab::Aocs, 4, 4},  // 24
    {"Sun Vector Z", "", Tab::Aocs, 5, 1},  // 25
    {"MagField X", "nT", Tab::Aocs, 5, 2},  // 26
    {"MagField Y", "nT", Tab::Aocs, 5, 3},  // 27
    {"MagField Z", "nT", Tab::Aocs, 5, 4},  // 28
    {"Sun Vector X", "", Tab::Aocs, 6, 1},  // 29
    {"Sun Vector Y", "", Tab::Aocs, 6, 2},  // 30
    {"Sun Vector Z", "", Tab::Aocs, 6, 3},  // 31
    {"Pos X", "km", Tab::Aocs, 6, 4},  // 32
    {"Pos Y", "km", Tab::Aocs, 7, 1},  // 33
    {"PosZ", "km", Tab::Aocs, 7, 2},  // 34
    {"Vel X", "km/s", Tab::Aocs, 7, 3},  // 35
    {"Vel Y", "km/s", Tab::Aocs, 7, 4},  // 36
    {"Vel Z", "km/s", Tab::Aocs, 8, 1},  // 37
    {"Occultation", "", Tab::Aocs, 2, 1},  // 38
    {"", "", Tab::Outside, 0, 0},  // 39
    {"red Node No", "", Tab::EpsObc, 13, 1},  // 40
    {"WD Reset", "", Tab::EpsObc, 13, 2},  // 41
    {"Boot Slot", "", Tab::EpsObc, 13, 3},  // 42
    {"PPS Sync", "", Tab::EpsObc, 13, 4},  // 43
    {"UTC Distrib", "", Tab::EpsObc, 14, 3},  // 44
    {"DUL Flash", "", Tab::EpsObc, 14, 2},  // 45
    {"History downlink", "", Tab::EpsObc, 14, 1},  // 46
    {"Sat Mode", "", Tab::EpsObc, 14, 4},  // 47
    {"Hist Highspeed", "", Tab::EpsObc, 15, 1},  // 48
    {"Highspeed State", "", Tab::EpsObc, 15, 2},  // 49
    {".", "", Tab::Outside, 0, 0},  // 50
    {"..", "", Tab::Outside, 0, 0},  // 51
    {"...", "", Tab::Outside, 0, 0},  // 52
    {"....", "", Tab::Outside, 0, 0},  // 53
    {"", "", Tab::Outside, 0, 0},  // 54
    {"", "", Tab::Outside, 0, 0},  // 55
    {"", "", Tab::Outside, 0, 0},  // 56
    {"", "", Tab::Outside, 0, 0},  // 57
    {"", "", Tab::Outside, 0, 0},  // 58
    {"", "", Tab::Outside, 0, 0},  // 59
    {"I2C Current", "mA", Tab::EpsObc, 1, 1},  // 60
    {"Batt A Volt", "V", Tab::EpsObc, 1, 2},  // 61
    {"Batt A Curr", "mA", Tab::EpsObc, 1, 3},  // 62
    {"Batt A Capacity", "mAh", Tab::EpsObc, 1, 4},  // 63
    {"Batt A ADC Volt", "V", Tab::EpsObc, 2, 1},  // 64
    {"Batt B Volt", "V", Tab::EpsObc, 2, 2},  // 65
    {"Batt B Curr", "mA", Tab::EpsObc, 2, 3},  // 66
    {"Batt B Capacity", "mAh", Tab::EpsObc, 2, 4},  // 67
    {"Batt B ADC Volt", "V", Tab::EpsObc, 3, 1},  // 68
    {"Batt A Temp", "C", Tab::EpsObc, 3, 2},  // 69
    {"Batt B Temp", "C", Tab::EpsObc, 3, 3},  // 70
    {"Sol Ring A Volt", "V", Tab::EpsObc, 3, 4},  // 71
    {"Sol Ring B Volt", "V", Tab::EpsObc, 4, 1},  // 72
    {"PCU A sum Volt", "V", Tab::EpsObc, 4, 2},  // 73
    {"PCU A sum Curr", "mA", Tab::EpsObc, 4, 3},  // 74
    {"PCU B sum Volt", "V", Tab::EpsObc, 4, 4},  // 75
    {"PCU B sum Curr", "mA", Tab::EpsObc, 5, 1},  // 76
    {"Batt B Capacity", "V", Tab::EpsObc, 5, 2},  // 77
    {"Batt B ADC Volt", "V", Tab::EpsObc, 5, 3},  // 78
    {"Main A 12V Volt", "V", Tab::EpsObc, 5, 4},  // 79
    {"Main B 12V Volt", "V", Tab::EpsObc, 6, 1},  // 80
    {"Main A 5V Volt", "V", Tab::EpsObc, 6, 2},  // 81
    {"Main B 5V Volt", "V", Tab::EpsObc, 6, 3},  // 82
    {"Main A 3V3 Volt", "V", Tab::EpsObc, 6, 4},  // 83
    {"Main B 3V3 Volt", "V", Tab::EpsObc, 7, 1},  // 84
    {"Main A 12V Curr", "mA", Tab::EpsObc, 7, 2},  // 85
    {"Main B 12V Curr", "mA", Tab::EpsObc, 7, 3},  // 86
    {"Main A 5V Curr", "mA", Tab::EpsObc, 7, 4},  // 87
    {"Main B 5V Curr", "mA", Tab::EpsObc, 8, 1},  // 88
    {"Main A 3V3 Curr", "mA", Tab::EpsObc, 8, 2},  // 89
    {"Main B 3V3 Curr", "mA", Tab::EpsObc, 8, 3},  // 90
    {"Main A RWS Volt", "V", Tab::EpsObc, 8, 4},  // 91
    {"Main B RWS Volt", "V", Tab::EpsObc, 9, 1},  // 92
    {"Main A RWS Curr", "mA", Tab::EpsObc, 9, 2},  // 93
    {"Main B RWS Curr", "mA", Tab::EpsObc, 9, 3},  // 94
    {"PCU A Temp", "C", Tab::EpsObc, 9, 4},  // 95
    {"PCU B Temp", "C", Tab::EpsObc, 10, 1},  // 96
    {"AOCS 0 5V", "V", Tab::NodePower, 1, 1},  // 97
    {"AOCS 1 5V", "V", Tab::NodePower, 1, 2},  // 98
    {"FOR 0 5V", "V", Tab::NodePower, 1, 3},  // 99
    {"FOR 1 5V", "V", Tab::NodePower, 1, 4},  // 100
    {"OBC 0 5V", "V", Tab::NodePower, 2, 1},  // 101
    {"OBC 1 5V", "V", Tab::NodePower, 2, 2},  // 102
    {"PDH 0 5V", "V", Tab::NodePower, 2, 3},  // 103
    {"PDH 1 5V", "V", Tab::NodePower, 2, 4},  // 104
    {"SOLID 0 5V", "V", Tab::NodePower, 3, 1},  // 105
    {"SOLID 1 5V", "V", Tab::NodePower, 3, 2},  // 106
    {"FDA 0 5V", "V", Tab::NodePower, 3, 3},  // 107
    {"FDA 1 5V", "V", Tab::NodePower, 3, 4},  // 108
    {"VUZURU 0 5V", "V", Tab::NodePower, 4, 1},  // 109
    {"VUZURU 1 5V", "V", Tab::NodePower, 4, 2},  // 110
    {"COM 0 5V", "V", Tab::NodePower, 4, 3},  // 111
    {"COM 1 5V", "V", Tab::NodePower, 4, 4},  // 112
    {"AOCS 0 3V3", "V", Tab::NodePower, 5, 1},  // 113
    {"AOCS 1 3V3", "V", Tab::NodePower, 5, 2},  // 114
    {"FOR 0 3V3", "V", Tab::NodePower, 5, 3},  // 115
    {"FOR 1 3V3", "V", Tab::NodePower, 5, 4},  // 116
    {"OBC 0 3V3", "V", Tab::NodePower, 6, 1},  // 117
    {"OBC 1 3V3", "V", Tab::NodePower, 6, 2},  // 118
    {"PDH 0 3V3", "V", Tab::NodePower, 6, 3},  // 119
    {"PDH 1 3V3", "V", Tab::NodePower, 6, 4},  // 120
    {"SOLID 0 3V3", "V", Tab::NodePower, 7, 1},  // 121
    {"SOLID 1 3V3", "V", Tab::NodePower, 7, 2},  // 122
    {"FDA 0 3V3", "V", Tab::NodePower, 7, 3},  // 123
    {"FDA 1 3V3", "V", Tab::NodePower, 7, 4},  // 124
    {"VUZURU 0 3V3", "V", Tab::NodePower, 8, 1},  // 125
    {"VUZURU 1 3V3", "V", Tab::NodePower, 8, 2},  // 126
    {"COM 0 3V3", "V", Tab::NodePower, 8, 3},  // 127
    {"COM 1 3V3", "V", Tab::NodePower, 8, 4},  // 128
    {"AOCS 0 5V", "mA", Tab::NodePower, 9, 1},  // 129
    {"AOCS 1 5V", "mA", Tab::NodePower, 9, 2},  // 130
    {"FOR 0 5V", "mA", Tab::NodePower, 9, 3},  // 131
    {"FOR 1 5V", "mA", Tab::NodePower, 9, 4},  // 132
    {"OBC 0 5V", "mA", Tab::NodePower, 10, 1},  // 133
    {"OBC 1 5V", "mA", Tab::NodePower, 11, 1},  // 134
    {"PDH 0 5V", "mA", Tab::NodePower, 11, 2},  // 135
    {"PDH 1 5V", "mA", Tab::NodePower, 11, 3},  // 136
    {"SOLID 0 5V", "mA", Tab::NodePower, 11, 4},  // 137
    {"SOLID 1 5V", "mA", Tab::NodePower, 12, 1},  // 138
    {"FDA 0 5V", "mA", Tab::NodePower, 12, 2},  // 139
    {"FDA 1 5V", "mA", Tab::NodePower, 12, 3},  // 140
    {"VUZURU 0 5V", "mA", Tab::NodePower, 12, 4},  // 141
    {"VUZURU 1 5V", "mA", Tab::NodePower, 13, 1},  // 142
    {"COM 0 5V", "mA", Tab::NodePower, 13, 2},  // 143
    {"COM 1 5V", "mA", Tab::NodePower, 13, 3},  // 144
    {"AOCS 0 3V3", "mA", Tab::NodePower, 13, 4},  // 145
    {"AOCS 1 3V3", "mA", Tab::NodePower, 14, 1},  // 146
    {"FOR 0 3V3", "mA", Tab::NodePower, 14, 2},  // 147
    {"FOR 1 3V3", "mA", Tab::NodePower, 14, 3},  // 148
    {"OBC 0 3V3", "mA", Tab::NodePower, 14, 4},  // 149
    {"OBC 1 3V3", "mA", Tab::NodePower, 15, 1},  // 150
    {"PDH 0 3V3", "mA", Tab::NodePower, 15, 2},  // 151
    {"PDH 1 3V3", "mA", Tab::NodePower, 15, 3},  // 152
    {"SOLID 0 3V3", "mA", Tab::NodePower, 15, 4},  // 153
    {"SOLID 1 3V3", "mA", Tab::NodePower, 16, 1},  // 154
    {"FDA 0 3V3", "mA", Tab::NodePower, 16, 2},  // 155
    {"FDA 1 3V3", "mA", Tab::NodePower, 16, 3},  // 156
    {"VUZURU 0 3V3", "mA", Tab::NodePower, 16, 4},  // 157
    {"VUZURU 1 3V3", "mA", Tab::NodePower, 17, 1},  // 158
    {"COM 0 3V3", "mA", Tab::NodePower, 17, 2},  // 159
    {"COM 1 3V3", "mA", Tab::NodePower, 17, 3},  // 160
    {"RWS00 Unreg", "V", Tab::NodePower, 17, 4},  // 161
    {"RWS10 Unreg", "V", Tab::NodePower, 18, 1},  // 162
    {"RWS20 Unreg", "V", Tab::NodePower, 18, 2},  // 163
    {"RWS30 Unreg", "V", Tab::NodePower, 18, 3},  // 164
    {"RWS00 Unreg", "mA", Tab::NodePower, 18, 4},  // 165
    {"RWS10 Unreg", "mA", Tab::NodePower, 10, 2},  // 166
    {"RWS20 Unreg", "mA", Tab::NodePower, 10, 3},  // 167
    {"RWS30 Unreg", "mA", Tab::NodePower, 10, 4},  // 168
}};

// The slot range fed by one table and a slot's value index in its records.
struct ChannelGroupRef {
    // Points at the element of kPacketLayouts that ChannelGroup matched, so it stays valid as long
    // as that table does.
    const PacketLayout* layout;  // the group's packet type
    // Copied from the layout's own table field, so it always agrees with the layout.
    TableId table;
    // Zero-based offset of the slot from the layout's firstSlot. It is always below the layout's
    // field count, so it can index that layout's fields and a record's values.
    int valueIndex;
};

// The group of a slot, tested in the order 1-9, 10-38, 40-53, 60-70, 71-96,
// 97-168; none for slots 0, 39 and 54 to 59.
std::optional<ChannelGroupRef> ChannelGroup(int index);

// The first slot of the X, Y, Z triple that holds a slot, or none.
std::optional<int> VectorTripleStart(int index);

// What InitChannelCatalogue writes into: the window's caption buttons and unit labels.
class ChannelSlotTexts {
public:
    // Virtual destructor, so an implementation can be deleted through a pointer to this base.
    virtual ~ChannelSlotTexts() = default;
    // Called only for slots 14 to 37, and before any caption or unit. InitChannelCatalogue passes
    // views of string literals, which last for the whole program.
    virtual void SetToolTip(int index, std::string_view text) = 0;
    // Called only when the catalogue caption is non-empty. Slots 0, 39 and 54 to 59 never get this
    // call and keep the caption they were created with.
    virtual void SetCaption(int index, std::string_view text) = 0;
    // Called only for a non-empty unit. A slot without one is left with whatever label it already
    // shows, not cleared.
    virtual void SetUnit(int index, std::string_view text) = 0;
};

// Writes the tool tips, then every caption and unit the catalogue gives; leaves the
// value boxes, slots 0, 39 and 54 to 59 and the selection alone.
void InitChannelCatalogue(ChannelSlotTexts& slots);

}  // namespace kestrel
