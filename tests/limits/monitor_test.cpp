// The limit monitor: the one rule of a crossing (entering, staying outside, the
// worst, leaving) heard alike from decoded values and from undecoded payloads,
// the least level that counts, and the lines of the values outside.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalogue.h"
#include "monitor.h"

namespace kestrel {
namespace {

constexpr int kBattAVolt = 61;

// What a listener heard, as text: "Entering Yellow 8.3 (worst 8.3 Yellow)", "Leaving 7".
class Heard final : public LimitListener {
public:
    void Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing& crossing) override {
        static const char* const kChanges[] = {"Entering", "Outside", "Worst", "Leaving"};
        static const char* const kLevels[] = {"Ok", "Yellow", "Red"};
        std::string text = kChanges[static_cast<int>(change)];
        if (change == CrossingChange::Leaving) {
            text += " " + Number(value.v) + (crossing.backInLimits ? "" : " (still out?)");
        } else {
            text += std::string(" ") + kLevels[static_cast<int>(value.result.level)] + " " + Number(value.v) +
                    " (worst " + Number(crossing.worst) + " " + kLevels[static_cast<int>(crossing.level)] + ")";
        }
        said.push_back(text);
    }
    std::vector<std::string> said;

private:
    static std::string Number(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
};

// Batt A Volt through a sequence of values, once as decoded values and once as
// payloads the monitor reads raw: the same crossings either way. Equal to a limit
// is inside; a value worse at the same level is farther beyond its limit.
TEST(LimitMonitor, OneRuleOfACrossingFromValuesAndFromPayloads) {
    const Limits limits = Limits::Parse("Batt A Volt = 6.0, 6.5, 8.2, 8.4\n");
    const auto group = ChannelGroup(kBattAVolt);
    ASSERT_TRUE(group);
    const PacketLayout& layout = LayoutOf(group->table);
    const Field& field = layout.fields[static_cast<size_t>(group->valueIndex)];
    ASSERT_EQ(field.reader, Reader::U16);
    const struct {
        double v;
        const char* yellow;  // what is heard when yellow limits count; "" nothing
        const char* red;     // when only red ones do
    } cases[] = {
        {7.4, "", ""},
        {8.3, "Entering Yellow 8.3 (worst 8.3 Yellow)", ""},
        {8.25, "Outside Yellow 8.25 (worst 8.3 Yellow)", ""},
        {8.35, "Worst Yellow 8.35 (worst 8.35 Yellow)", ""},
        {8.5, "Worst Red 8.5 (worst 8.5 Red)", "Entering Red 8.5 (worst 8.5 Red)"},
        {8.3, "Outside Yellow 8.3 (worst 8.5 Red)", "Leaving 8.3"},
        {8.45, "Outside Red 8.45 (worst 8.5 Red)", "Entering Red 8.45 (worst 8.5 Red)"},
        {8.2, "Leaving 8.2", "Leaving 8.2"},
        {6.5, "", ""},
        // Out again: the same crossing, entered again, its worst kept or passed.
        {5.0, "Entering Red 5 (worst 5 Red)", "Entering Red 5 (worst 5 Red)"},
        {7.0, "Leaving 7", "Leaving 7"},
    };
    for (const LimitLevel least : {LimitLevel::Yellow, LimitLevel::Red}) {
        Heard fromValues, fromPayloads;
        LimitMonitor values(limits, least), payloads(limits, least);
        values.AddListener(fromValues);
        payloads.AddListener(fromPayloads);
        std::vector<std::string> expected;
        int32_t time = 833630400;
        for (const auto& c : cases) {
            std::vector<double> record(layout.fields.size(), 0.0);
            record[static_cast<size_t>(group->valueIndex)] = c.v;
            values.Look(group->table, time, record, 1);
            std::vector<uint8_t> payload(static_cast<size_t>(LayoutExtent(layout)), 0);
            const auto raw = static_cast<uint16_t>(std::lround(c.v * field.div / field.mul));
            payload[field.offset] = static_cast<uint8_t>(raw >> 8);
            payload[field.offset + 1u] = static_cast<uint8_t>(raw & 0xFF);
            payloads.LookAtPayload(group->table, time, payload.data());
            const std::string heard = least == LimitLevel::Yellow ? c.yellow : c.red;
            if (!heard.empty()) expected.push_back(heard);
            time += 10;
        }
        EXPECT_EQ(fromValues.said, expected) << "least " << static_cast<int>(least);
        EXPECT_EQ(fromPayloads.said, expected) << "least " << static_cast<int>(least);
        ASSERT_EQ(values.Crossings().size(), 1u);
        const LimitCrossing& crossing = values.Crossings().front();
        EXPECT_EQ(crossing.slot, kBattAVolt);
        EXPECT_EQ(crossing.first, least == LimitLevel::Yellow ? 833630410 : 833630440);
        EXPECT_EQ(crossing.last, 833630490);
        EXPECT_EQ(crossing.worst, 5.0);
        EXPECT_TRUE(crossing.backInLimits);
    }
}

// Crossings handed back (the window's check again) are what the monitor goes on
// from: a channel still outside stays in its crossing, and is heard leaving.
TEST(LimitMonitor, CrossingsHandedBackGoOnAndLeaveWhenTheValueIsInside) {
    const Limits limits = Limits::Parse("Batt A Volt = , , , 8.4\n");
    const auto group = ChannelGroup(kBattAVolt);
    const PacketLayout& layout = LayoutOf(group->table);
    Heard heard;
    LimitMonitor monitor(limits);
    monitor.AddListener(heard);
    LimitCrossing out{kBattAVolt, LimitLevel::Red, 10, 20, 9.0, {LimitLevel::Red, LimitCrossed::RedHigh, 8.4}, 3, false};
    monitor.SetCrossings({out});
    monitor.ForgetRecords(group->table);
    EXPECT_EQ(monitor.Crossings().front().worstRecord, 0);
    std::vector<double> record(layout.fields.size(), 0.0);
    record[static_cast<size_t>(group->valueIndex)] = 8.5;
    monitor.Look(group->table, 30, record);
    record[static_cast<size_t>(group->valueIndex)] = 7.4;
    monitor.Look(group->table, 40, record);
    EXPECT_EQ(heard.said, (std::vector<std::string>{"Outside Red 8.5 (worst 9 Red)", "Leaving 7.4"}));
    EXPECT_EQ(monitor.Crossings().front().last, 30);
}

TEST(LimitMonitor, TheLineOfAValueOutside) {
    const struct {
        LimitValue value;
        const char* line;
    } cases[] = {
        {{kBattAVolt, 8.5, 833630400, {LimitLevel::Red, LimitCrossed::RedHigh, 8.4}},
         "LIMIT RED    2026-06-01 12:00:00 Batt A Volt = 8.5 V: above red high 8.4\n"},
        {{kBattAVolt, 6.25, 833630401, {LimitLevel::Yellow, LimitCrossed::YellowLow, 6.5}},
         "LIMIT YELLOW 2026-06-01 12:00:01 Batt A Volt = 6.25 V: below yellow low 6.5\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(LimitLine(c.value), c.line);
}

}  // namespace
}  // namespace kestrel
