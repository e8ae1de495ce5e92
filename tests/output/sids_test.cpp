// SiDS forms, station data, the spool and what is shared.
#include "sids.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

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
    EXPECT_EQ(SidsForm(station, frame, 1797111005123, "0.6"),
              "noradID=99999&source=N0CALL%2FP&timestamp=2026-12-12T21%3A30%3A05.123Z&frame=001AC0DBFF"
              "&locator=longLat&longitude=13.4050W&latitude=52.5200N&version=0.6");
    EXPECT_EQ(SidsTimestamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(SidsTimestamp(1797111005009), "2026-12-12T21:30:05.009Z");
}

TEST(Sids, StationDataIsCheckedBeforeAnythingIsSent) {
    struct Case {
        const char *norad, *call, *lat, *lon;
        const char* problem;  // the start of the message; nullptr when fine
    };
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
            ASSERT_TRUE(problem) << c.problem;
            EXPECT_TRUE(problem->starts_with(c.problem)) << *problem;
        }
    }
    for (const char* good : {"https://db.satnogs.org/api/telemetry/", "http://127.0.0.1:8080/x", "http://[::1]:80/",
                             "https://user:pw@db.example.org/api/", "http://[::1]/"})
        EXPECT_FALSE(CheckServerUrl(good)) << good;
    // Addresses that can never work are refused at the start.
    for (const char* bad : {"ftp://db.satnogs.org/", "db.satnogs.org/api", "https:///api", "http://a b/",
                            "http://127.0.0.1:99999/", "http://:8080/", "http://[::1/", "http://host:0/",
                            "http://host:/", "http://[::1]x/", "http://user:pw@:80/"})
        EXPECT_TRUE(CheckServerUrl(bad)) << bad;
    // Nor does a reason show the password of an address.
    const auto problem = CheckServerUrl("http://kestrel:s3cret@db.example.org:99999/");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->find("s3cret"), std::string::npos) << *problem;
    EXPECT_EQ(WithoutUserInfo("https://kestrel:s3cret@db.example.org/a@b"), "https://db.example.org/a@b");
}

// One rule for every address shown or kept (the SiDS servers, the SatNOGS DB
// server of a token or a fetch position): the user information goes, nothing else.
TEST(Sids, AnAddressLosesItsUserInformationAndNothingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://kestrel:s3cret@db.example.org/api", "https://db.example.org/api"},
        {"https://a@b:pw@db.example.org/", "https://db.example.org/"},  // the last '@' ends it
        {"http://kestrel@[::1]:8080/x", "http://[::1]:8080/x"},
        {"kestrel:s3cret@db.example.org/api", "db.example.org/api"},  // written without a scheme
        {"https://db.example.org/a@b", "https://db.example.org/a@b"},  // an '@' of the path stays
        {"https://db.example.org?to=a@b", "https://db.example.org?to=a@b"},
        {"https://db.example.org#a@b", "https://db.example.org#a@b"},
        {"https://db.example.org", "https://db.example.org"},
        {"", ""},
    };
    for (const auto& [address, kept] : cases) EXPECT_EQ(WithoutUserInfo(address), kept) << address;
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
    sharer.KissPiece(piece(data), 4, std::nullopt);
    sharer.KissPiece(piece(other), 3, std::nullopt);  // no time before it
    // Live: the time of reception; a repeat within ten seconds once; a command never.
    sharer.KissPiece(piece(other), 3, 1797111010000);
    sharer.KissPiece(piece(other), 3, 1797111015000);
    sharer.KissPiece(piece(other), 3, 1797111030000);
    sharer.KissPiece(piece(Hex("06 01")), 2, 1797111031000);
    sharer.KissPiece(piece(data), 9000, 1797111032000);  // longer than what is kept
    sharer.KissPiece(piece(Hex("00")), 1, 1797111033000);  // a type byte alone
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
        for (uint8_t i = 1; i <= 5; ++i) ASSERT_TRUE(spool->Append(1000 + i, std::vector<uint8_t>{i, 0xC0}, dropped, why));
        EXPECT_EQ(dropped, 1u);  // the fifth pushed the second out
        EXPECT_EQ(spool->Size(), 3u);
        const auto oldest = spool->Oldest();
        ASSERT_TRUE(oldest);
        EXPECT_EQ(oldest->unixMilliseconds, 1003);
        EXPECT_EQ(oldest->bytes, (std::vector<uint8_t>{3, 0xC0}));
        EXPECT_TRUE(spool->Remove(oldest->number));
    }
    // A crash left a half-written frame behind: it never was in the spool. The one a
    // program still running (this test's parent) is writing is left to it.
    folder.Write("spool/.frame-abc123", "KSF1");
    const std::string theirs = "spool/.frame-" + std::to_string(::getppid()) + "-Xy12Z9";
    folder.Write(theirs, "KSF1");
    auto again = Spool::Open(path, 3, why);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Size(), 2u);
    EXPECT_EQ(again->Oldest()->unixMilliseconds, 1004);
    ASSERT_TRUE(again->Append(2000, std::vector<uint8_t>{9}, dropped, why));
    again->Remove(again->Oldest()->number);
    again->Remove(again->Oldest()->number);
    EXPECT_EQ(again->Oldest()->unixMilliseconds, 2000);  // numbers go on after a restart
    EXPECT_FALSE(std::filesystem::exists(folder / "spool/.frame-abc123"));
    EXPECT_TRUE(std::filesystem::exists(folder / theirs));
}


// Every frame file of a spool folder with its time.
std::set<int64_t> TimesIn(Spool& sender) {
    std::set<int64_t> times;
    while (const auto frame = sender.Oldest()) {
        EXPECT_TRUE(times.insert(frame->unixMilliseconds).second) << frame->unixMilliseconds;
        sender.Remove(frame->number);
        if (sender.Size() == 0) sender.Refresh();
    }
    return times;
}

TEST(Spool, SeveralWritersLoseNothingAndOneSends) {
    test::TempFolder folder;
    const std::string path = (folder / "spool").string();
    std::string why;
    auto first = Spool::Open(path, 100000, why);
    auto second = Spool::Open(path, 100000, why);
    ASSERT_TRUE(first && second) << why;
    EXPECT_TRUE(first->Sending());
    EXPECT_FALSE(second->TakeSending());  // one sender at a time
    EXPECT_FALSE(second->Oldest());
    // Two programs append at the same time, from the same numbers on.
    const auto append = [](Spool& spool, int64_t base) {
        size_t dropped = 0;
        std::string problem;
        for (int64_t i = 0; i < 1500; ++i)
            EXPECT_TRUE(spool.Append(base + i, std::vector<uint8_t>{0x00, 0x01}, dropped, problem)) << problem;
    };
    std::thread a(append, std::ref(*first), 100000), b(append, std::ref(*second), 200000);
    a.join();
    b.join();
    EXPECT_EQ(second->Size(), 1500u);  // its own frames, until the sender has them
    const auto times = TimesIn(*first);
    EXPECT_EQ(times.size(), 3000u);
    EXPECT_TRUE(second->Refresh());
    EXPECT_EQ(second->Size(), 0u);
    // The sender goes; the other takes over.
    first.reset();
    EXPECT_TRUE(second->TakeSending());
}

TEST(Spool, AStrayNameNeverWrapsTheCounterNorBlocksAppends) {
    test::TempFolder folder;
    const auto path = folder / "spool";
    std::filesystem::create_directories(path / "0000000000000002.frame");  // a folder of a frame's name
    folder.Write("spool/ffffffffffffffff.frame", "KSF1 not ours");
    folder.Write("spool/0000000000000001.frame", "not a frame");
    std::string why;
    auto spool = Spool::Open(path.string(), 100, why);
    ASSERT_TRUE(spool) << why;
    size_t dropped = 0;
    for (int64_t i = 1; i <= 3; ++i) ASSERT_TRUE(spool->Append(i, std::vector<uint8_t>{7}, dropped, why)) << why;
    std::vector<int64_t> times;
    while (const auto frame = spool->Oldest()) {
        EXPECT_GT(frame->number, 2u);
        times.push_back(frame->unixMilliseconds);
        spool->Remove(frame->number);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{1, 2, 3}));
    // What is not ours stays where it is.
    EXPECT_TRUE(std::filesystem::is_directory(path / "0000000000000002.frame"));
    EXPECT_TRUE(std::filesystem::exists(path / "ffffffffffffffff.frame"));
    EXPECT_TRUE(std::filesystem::exists(path / "0000000000000001.frame"));
}

TEST(Spool, AFolderThatCannotBeWrittenIsRefusedAtOnce) {
    test::TempFolder folder;
    std::string why;
    folder.Write("file", "x");
    EXPECT_FALSE(Spool::Open((folder / "file" / "spool").string(), 10, why));
    EXPECT_NE(why.find("cannot make the spool folder"), std::string::npos) << why;
    EXPECT_FALSE(Spool::Open("/proc/self/kestrel-spool", 10, why));
    EXPECT_FALSE(ServerSpoolFolder("/proc/self/kestrel-spool", "http://127.0.0.1/", why));
}

}  // namespace
}  // namespace kestrel
