// Station fields into sharing: the window and kestrel-decode take and refuse the
// same data with the same words.
#include "station.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(StationSharing, FieldsAreReadOrRefusedWithTheirReason) {
    const StationTexts good = {{"https://db.satnogs.org/api/telemetry/", "http://user:secret@[::1]:8080/t"},
                               " 99999 ", "N0CALL", "52.52", "\t-13.405"};
    StationSharing sharing;
    ASSERT_EQ(ParseStationSharing(good, sharing), std::nullopt);
    EXPECT_EQ(sharing.urls, good.urls);
    EXPECT_EQ(sharing.station.noradId, "99999");
    EXPECT_EQ(sharing.station.callsign, "N0CALL");
    EXPECT_DOUBLE_EQ(sharing.station.latitude, 52.52);
    EXPECT_DOUBLE_EQ(sharing.station.longitude, -13.405);

    struct Case {
        StationTexts fields;
        const char* problem;
    };
    const auto with = [&good](auto change) {
        StationTexts fields = good;
        change(fields);
        return fields;
    };
    const Case cases[] = {
        {with([](StationTexts& f) { f.urls.clear(); }), "no server address (SIDS_URL) is given"},
        {with([](StationTexts& f) { f.urls.push_back("ftp://user:secret@host/"); }),
         "a server address must begin with http:// or https://, not ftp://host/"},
        {with([](StationTexts& f) { f.noradId = ""; }), "the satellite's NORAD ID is missing (CLI)"},
        {with([](StationTexts& f) { f.callsign = " "; }), "the station's call sign is missing (CLI)"},
        {with([](StationTexts& f) { f.latitude = "91"; }), "the latitude must be degrees from -90 to 90, not 91 (CLI)"},
    };
    for (const Case& c : cases) {
        StationSharing unchanged;
        const auto problem = ParseStationSharing(c.fields, unchanged, "CLI");
        EXPECT_EQ(problem.value_or("none"), c.problem);
        EXPECT_TRUE(unchanged.urls.empty());
    }
}

TEST(StationSharing, OnlyAServerAddressAsksForSharing) {
    EXPECT_FALSE(SharingAsked({{}, "", "DL1ABC", "", ""}));
    EXPECT_FALSE(SharingAsked({{}, "abc", "", "91", "x"}));  // then nothing else is looked at
    EXPECT_TRUE(SharingAsked({{"https://db.satnogs.org/api/telemetry/"}, "", "", "", ""}));
}

TEST(StationSharing, AddressesAreSplitAtBlanksAndTheSpoolIsInTheDataFolder) {
    EXPECT_EQ(SplitServerUrls("  http://a/  http://b/ "), (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_TRUE(SplitServerUrls("").empty());
    EXPECT_EQ(SpoolRootIn("/home/op/.local/share/kestrel"), "/home/op/.local/share/kestrel/spool");
}

}  // namespace
}  // namespace kestrel
