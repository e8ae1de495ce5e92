// SiDS forms, station data, the spool and what is shared.
#include "sids.h"

#include <gtest/gtest.h>

#include "framesharer.h"
#include "framebuilder.h"
#include "recorder.h"
#include "spool.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

using test::Hex;

TEST(Sids, TheFormOfAKnownFrame) {
    const SidsStation station{"99999", "N0CALL/P", 52.52, -13.405};
    const std::vector<uint8_t> frame = Hex("00 1A C0 DB ff");
    // The call sign's slash and the timestamp's colons are percent-encoded, the frame is written
    // as uppercase hex, and -13.405 becomes 13.4050W while 52.52 becomes 52.5200N.
    EXPECT_EQ(SidsForm(station, frame, 1797111005123, "0.6"),
              "noradID=99999&source=N0CALL%2FP&timestamp=2026-12-12T21%3A30%3A05.123Z&frame=001AC0DBFF"
              "&locator=longLat&longitude=13.4050W&latitude=52.5200N&version=0.6");
    EXPECT_EQ(SidsTimestamp(0), "1970-01-01T00:00:00.000Z");
    // The milliseconds keep three digits, so a remainder of 9 prints as .009.
    EXPECT_EQ(SidsTimestamp(1797111005009), "2026-12-12T21:30:05.009Z");
}

TEST(Sids, StationDataIsCheckedBeforeAnythingIsSent) {
    struct Case {
        const char *norad, *call, *lat, *lon;
        const char* problem;  // the start of the message; nullptr when fine
    };
    // Problems are matched by their start only; -90 and 180 pass, so both ranges include their
    // ends.
    const Case cases[] = {
        {"99999", "DL1ABC", "52.52", "13.405", nullptr},
        {"99999", "DL1ABC", "-90", "180", nullptr},
        {"", "DL1ABC", "52", "13", "the satellite's NORAD ID is missing"},
        {"ISS", "DL1ABC", "52", "13", "the NORAD ID must be a catalogue number"},
        {"99999", " ", "52", "13", "the station's call sign is missing"},
        {"99999", "DL 1ABC", "52", "13", "the call sign must be printable"},
        {"99999", "DL1ABC", "95", "13", "the latitude must be degrees from -90 to 90, not 95"},
        {"99999", "DL1ABC", "52N", "13", "the latitude must be degrees"},
        {"99999", "DL1ABC", "52", "-181", "the longitude must be degrees from -180 to 180"},
        {"99999", "DL1ABC", "", "13", "the station's latitude is missing"},
    };
    for (const Case& c : cases) {
        SidsStation station;
        const auto problem = ParseStation(c.norad, c.call, c.lat, c.lon, station);
        if (c.problem == nullptr) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            // Asserting stops the test before the next line could read an absent message.
            ASSERT_TRUE(problem) << c.problem;
            EXPECT_TRUE(problem->starts_with(c.problem)) << *problem;
        }
    }
    for (const char* good : {"https://db.satnogs.org/api/telemetry/", "http://127.0.0.1:8080/x"})
        EXPECT_FALSE(CheckServerUrl(good)) << good;
    // Refused: another scheme, no scheme, an empty host, and a space in the host.
    for (const char* bad : {"ftp://db.satnogs.org/", "db.satnogs.org/api", "https:///api", "http://a b/"})
        EXPECT_TRUE(CheckServerUrl(bad)) << bad;
}

TEST(FrameSharer, TimedFramesOnceTypeNineNeverUntimedCounted) {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> shared;
    FrameSharer sharer([&](int64_t ms, std::span<const uint8_t> frame) {
        shared.emplace_back(ms, std::vector<uint8_t>(frame.begin(), frame.end()));
    });
    const auto piece = [](const std::vector<uint8_t>& bytes) { return std::span<const uint8_t>(bytes); };
    const std::vector<uint8_t> time9 = {0x09, 0, 0, 0x01, 0xA2, 0x6C, 0x29, 0xBF, 0xC3};  // 1797111005123
    const std::vector<uint8_t> data = Hex("00 11 22 33"), other = Hex("00 44 55");
    // From a recording: a time frame gives the next data frame its time.
    sharer.KissPiece(piece(time9), 9, std::nullopt);
    // The data frame takes the time frame's time and is shared without its first byte; that time
    // is then used up, so the next frame counts as without time.
    sharer.KissPiece(piece(data), 4, std::nullopt);
    sharer.KissPiece(piece(other), 3, std::nullopt);  // no time before it
    // Live: the time of reception; a repeat within ten seconds once; a command never.
    sharer.KissPiece(piece(other), 3, 1797111010000);
    // This comes five seconds after the same bytes were shared, so it is counted as a repeat and
    // not shared; the next one, twenty seconds on, is shared again.
    sharer.KissPiece(piece(other), 3, 1797111015000);
    sharer.KissPiece(piece(other), 3, 1797111030000);
    sharer.KissPiece(piece(Hex("06 01")), 2, 1797111031000);
    // Only the second argument differs from the earlier data call, so the length given, not the
    // piece's size, is what counts as too long.
    sharer.KissPiece(piece(data), 9000, 1797111032000);  // longer than what is kept
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_EQ(shared[0], std::make_pair(int64_t{1797111005123}, Hex("11 22 33")));
    EXPECT_EQ(shared[1].first, 1797111010000);
    EXPECT_EQ(shared[2].first, 1797111030000);
    EXPECT_EQ(sharer.WithoutTime(), 1u);
    EXPECT_EQ(sharer.Repeats(), 1u);
    EXPECT_EQ(sharer.TooLong(), 1u);
}

TEST(Spool, InOrderAcrossRestartsAndBoundedByItsLimit) {
    test::TempFolder folder;
    const std::string path = (folder / "spool").string();
    std::string why;
    size_t dropped = 0;
    {
        auto spool = Spool::Open(path, 3, why);
        ASSERT_TRUE(spool) << why;
        // Each frame's bytes are its number and C0. With a limit of three, the fourth and fifth
        // appends push out 1001 and 1002, yet dropped ends at 1, so each Append sets it to its own
        // count.
        for (uint8_t i = 1; i <= 5; ++i) ASSERT_TRUE(spool->Append(1000 + i, std::vector<uint8_t>{i, 0xC0}, dropped, why));
        EXPECT_EQ(dropped, 1u);  // the fifth pushed the second out
        EXPECT_EQ(spool->Size(), 3u);
        const auto oldest = spool->Oldest();
        ASSERT_TRUE(oldest);
        EXPECT_EQ(oldest->unixMilliseconds, 1003);
        EXPECT_EQ(oldest->bytes, (std::vector<uint8_t>{3, 0xC0}));
        // Removing 1003 leaves 1004 and 1005 for the reopened spool.
        EXPECT_TRUE(spool->Remove(oldest->number));
    }
    // A crash left a half-written frame behind: it never was in the spool.
    folder.Write("spool/.frame-abc123", "KSF1");
    // Reopening reads back what the closed spool left on disk and passes over the stray file,
    // which is then deleted.
    auto again = Spool::Open(path, 3, why);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Size(), 2u);
    EXPECT_EQ(again->Oldest()->unixMilliseconds, 1004);
    // A third frame fits within the limit, so nothing is dropped; the two removals below leave
    // only it.
    ASSERT_TRUE(again->Append(2000, std::vector<uint8_t>{9}, dropped, why));
    again->Remove(again->Oldest()->number);
    again->Remove(again->Oldest()->number);
    EXPECT_EQ(again->Oldest()->unixMilliseconds, 2000);  // numbers go on after a restart
    EXPECT_FALSE(std::filesystem::exists(folder / "spool/.frame-abc123"));
}

}  // namespace
}  // namespace kestrel
