// What a table holds beyond its 1000 records when it keeps the newest: the count
// past 32767, the newest records' values, every record's time stamp and fingerprint.
#include "history.h"
#include "packets.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel {
namespace {

constexpr int kStart = 100;

// Battery records whose first value (a signed 16-bit field) is their number.
struct Batteries {
    FrameBytes buffer{};
    HistoryTables tables;
    HistoryTable& table = tables[TableId::Battery];

    void Decode(int count, int32_t firstStamp) {
        for (int i = 0; i < count; ++i) {
            const int number = static_cast<int>(table.Received()) + 1;
            buffer[kStart] = static_cast<uint8_t>(number >> 8 & 0x7F);
            buffer[kStart + 1] = static_cast<uint8_t>(number);
            DecodePacket(buffer, 171, firstStamp + i, kStart, tables);
        }
    }
};

TEST(HistoryTable, KeepingTheNewestHoldsTheirValuesAndRemembersEveryRecord) {
    Batteries b;
    b.tables.KeepRecent();
    b.Decode(3500, 10000);
    const HistoryTable& table = b.table;
    EXPECT_EQ(table.RecordCount, 3500);
    EXPECT_EQ(table.Received(), 3500);
    struct Case {
        int64_t n;
        bool held;
    };
    // The table's own, the gap between, the newest 1000.
    for (const Case c : {Case{1, true}, Case{1000, true}, Case{1001, false}, Case{2500, false}, Case{2501, true},
                         Case{3500, true}}) {
        const auto record = table.Held(c.n);
        ASSERT_EQ(record.has_value(), c.held) << c.n;
        EXPECT_EQ(table.StampOf(c.n), 10000 + c.n - 1) << c.n;
        if (record) {
            EXPECT_EQ(record->timeStamp, 10000 + c.n - 1) << c.n;
            EXPECT_EQ(record->values[0], static_cast<double>(c.n)) << c.n;
        }
    }
    for (const int64_t n : {0, 3501}) {
        EXPECT_FALSE(table.Held(n)) << n;
        EXPECT_FALSE(table.StampOf(n)) << n;
    }

    // A record past the table's is known again by the fingerprint of its values,
    // as the archive decodes them; its neighbours are not.
    std::vector<double> values(static_cast<size_t>(table.ValueCount()), 0.0);
    values[0] = 2000;
    EXPECT_EQ(table.FingerprintOf(2000), HistoryTable::Fingerprint(values));
    EXPECT_NE(table.FingerprintOf(2001), HistoryTable::Fingerprint(values));
    EXPECT_FALSE(table.FingerprintOf(1000));  // the table holds it whole

    // A new run forgets what the last one remembered.
    b.tables.ResetCounts();
    EXPECT_EQ(table.Received(), 0);
    EXPECT_FALSE(table.Held(1));
    EXPECT_FALSE(table.StampOf(2000));
    b.Decode(2, 50);
    EXPECT_EQ(table.Held(2)->timeStamp, 51);
    EXPECT_FALSE(table.Held(3));
}

// A record among the newest looked at, then a thousand more: the one that takes its
// place shows its own values, not those of the record looked at before.
TEST(HistoryTable, ANewestRecordShowsItsOwnValuesInThePlaceOfOneLookedAtBefore) {
    Batteries b;
    b.tables.KeepRecent();
    b.Decode(2000, 0);
    EXPECT_EQ(b.table.Held(1500)->values[0], 1500);
    b.Decode(1000, 2000);
    EXPECT_EQ(b.table.Held(2500)->values[0], 2500);
}

TEST(HistoryTable, TheCountGoesOnPast32767AndTheNewestIsHeldWithoutKeeping) {
    Batteries b;
    b.Decode(33000, 0);
    EXPECT_EQ(b.table.RecordCount, 32767);
    EXPECT_EQ(b.table.Received(), 33000);
    ASSERT_TRUE(b.table.Held(33000));
    EXPECT_EQ(b.table.Held(33000)->values[0], 33000 % 32768);
    EXPECT_FALSE(b.table.Held(32999));  // not kept: nothing but the newest past the table
    EXPECT_FALSE(b.table.FingerprintOf(33000));
}

}  // namespace
}  // namespace kestrel
