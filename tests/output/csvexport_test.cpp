// CSV export's names and fields.
#include <gtest/gtest.h>

#include "csvexport.h"

namespace kestrel {
namespace {

// The file name and the first columns come from the table's layout; asserting at least five
// columns keeps index 4 in range before the sensor and unit names are checked.
TEST(CsvNames, FileAndColumnNames) {
    EXPECT_EQ(CsvFileName(LayoutOf(TableId::AocsState)), "131_TmAocsStateEstimationA.csv");
    const auto columns = CsvColumnNames(LayoutOf(TableId::ObcTemperature));
    ASSERT_GE(columns.size(), 5u);
    EXPECT_EQ(columns[0], "record");
    EXPECT_EQ(columns[3], "Temp Sensor Set");
    EXPECT_EQ(columns[4], "Deck A Temp 1 (C)");
}

TEST(CsvNames, AFieldWithACommaOrAQuoteIsQuoted) {
    // A field holding a comma, a quote or a line break is wrapped in quotes, with each inner quote
    // doubled; plain and empty text pass as they are.
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"Batt A Volt (V)", "Batt A Volt (V)"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

}  // namespace
}  // namespace kestrel
