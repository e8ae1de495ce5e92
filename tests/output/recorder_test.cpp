// Recordings of live runs: the reception times before KISS data frames, a cut-off
// frame dropped, raw serial bytes, names that never overwrite, failed writes.
#include "recorder.h"
#include "reception.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <random>

#include "filesizelimit.h"
#include "framebuilder.h"
#include "framesharer.h"
#include "kissfile.h"
#include "logtext.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

using test::FrameBuilder;
using test::Hex;
using test::KissFile;
using Bytes = std::vector<uint8_t>;

// Joins byte pieces in order, to build the expected recording from a time frame and the pieces of
// the received frames around it.
Bytes Stamp(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(KissTimeStamper, ATimeFrameBeforeEachDataFrame) {
    // 2026-12-12 21:30:05.123 UTC; its bytes hold neither FEND nor FESC.
    const int64_t t = 1797111005123;
    const Bytes time = KissTimeFrame(t);
    // A time comes out as eight bytes after type 09, escaped like any KISS data: 0xC0DB ends in C0
    // DB, which become DB DC and DB DD.
    EXPECT_EQ(time, Hex("C0 09 00 00 01 A2 6C 29 BF C3 C0"));
    // Times whose bytes need escapes.
    EXPECT_EQ(KissTimeFrame(0xC0DB), Hex("C0 09 00 00 00 00 00 00 DB DC DB DD C0"));

    // The bytes as the TNC sent them, and the bytes the recording must hold for them.
    struct Case {
        const char* what;
        Bytes received;
        Bytes recorded;
    };
    // A data frame's opening FEND is taken over by the time frame's closing FEND, so no FEND is
    // doubled: where a FEND already stands before the frame, the time frame goes in without its
    // own first byte. Data on any port is stamped; an escaped type byte, time frames and other
    // commands are not.
    const Case cases[] = {
        {"frames between FENDs", Hex("C0 00 11 22 C0 C0 00 33 C0"),
         Stamp({time, Hex("00 11 22 C0"), Hex("C0"), Bytes(time.begin() + 1, time.end()), Hex("00 33 C0")})},
        {"a shared FEND", Hex("C0 00 11 C0 00 22 C0"),
         Stamp({time, Hex("00 11 C0"), Bytes(time.begin() + 1, time.end()), Hex("00 22 C0")})},
        {"no FEND first", Hex("00 11 C0"), Stamp({time, Hex("00 11 C0")})},
        {"data on port 1", Hex("C0 10 11 C0"), Stamp({time, Hex("10 11 C0")})},
        {"an escaped type byte that is no data", Hex("C0 DB DD 11 C0"), Hex("C0 DB DD 11 C0")},  // type DB: command B
        {"times and other commands pass as they are", Hex("C0 09 01 02 C0 C0 06 C0"), Hex("C0 09 01 02 C0 C0 06 C0")},
        {"an unended tail is written at the end", Hex("C0 00 11"), Hex("C0 00 11")},
    };
    // Each case runs twice, so the stamper must keep its state across Feed calls, since a FEND and
    // the type byte after it can arrive in different calls.
    for (const Case& c : cases) {
        // Whole, and one byte at a time: the same bytes.
        for (const bool byteWise : {false, true}) {
            KissTimeStamper stamper;
            Bytes out;
            if (byteWise) {
                for (const uint8_t byte : c.received) stamper.Feed(&byte, 1, t, out);
            } else {
                stamper.Feed(c.received.data(), c.received.size(), t, out);
            }
            // Bytes still held are written here; the unended tail comes out with no time frame, so
            // a data frame is held until its closing FEND before its stamp is written.
            stamper.Finish(out);
            EXPECT_EQ(out, c.recorded) << c.what;
        }
    }
}

// Each test gets its own temporary folder; Read returns a file's whole contents.
class RecorderTest : public ::testing::Test {
protected:
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    test::TempFolder folder_;
};

TEST_F(RecorderTest, AKissRecordingDecodesAsTheLiveRun) {
    std::vector<Bytes> images;
    // Six frames with different sequence numbers and packet times, each wrapped in its own KISS
    // frame and joined into one stream.
    for (uint16_t s = 1; s <= 6; ++s)
        images.push_back(FrameBuilder(s).Packet(171, 833630400 + s, Hex("FF 38 1C E8 C0 DB")).Padding().Build());
    Bytes stream;
    for (const Bytes& image : images) {
        const Bytes one = KissFile({image});
        stream.insert(stream.end(), one.begin(), one.end());
    }
    // Live: the stream in random chunks, the line lost once in the middle of a frame.
    Decoder live;
    Reception reception(live, Framing::Kiss);
    reception.Start();
    std::string why;
    const std::string path = (folder_ / "run.kss").string();
    auto recorder = Recorder::Create(path, Framing::Kiss, why);
    ASSERT_TRUE(recorder) << why;
    // Half of the stream lands inside a frame, so the loss there cuts one frame short.
    const size_t cut = stream.size() / 2;
    std::mt19937 rng(7);
    // Chunks of 1 to 90 bytes go to both the reception and the recorder, with a time that grows
    // with the offset; the fixed seed keeps the chunking the same on every run.
    const auto feed = [&](size_t from, size_t to) {
        for (size_t i = from; i < to;) {
            const size_t n = std::min<size_t>(to - i, 1 + rng() % 90);
            reception.Feed(stream.data() + i, n);
            ASSERT_TRUE(recorder->Write(stream.data() + i, n, 1797111005000 + static_cast<int64_t>(i)));
            i += n;
        }
    };
    feed(0, cut);
    // Both hear of the loss, so the recorder drops the partial frame just as the reception does.
    reception.LineLost();
    recorder->LineLost();
    // After the reconnection the TNC sends whole frames again.
    const size_t next = static_cast<size_t>(std::find(stream.begin() + static_cast<std::ptrdiff_t>(cut) + 1,
                                                      stream.end(), FEND) - stream.begin());
    feed(next, stream.size());
    ASSERT_TRUE(recorder->Close());

    Decoder replay;
    // The recording decoded from its file must give the same packets and the same frame count as
    // the live run.
    ASSERT_TRUE(DecodeKissFile(replay, path).ok);
    EXPECT_EQ(test::PacketLogText(replay.packetLog), test::PacketLogText(live.packetLog));
    EXPECT_EQ(replay.FrameCount, live.FrameCount);
    EXPECT_LT(live.FrameCount, 6);  // the cut frame is in neither
}

// Serial framing writes the bytes as they came: no time frames, and a lost line adds nothing, so 3
// + 4 bytes make 7.
TEST_F(RecorderTest, SerialBytesAsTheyCameAndNothingOverwritten) {
    std::string why;
    const std::string path = (folder_ / "run.bin").string();
    {
        auto recorder = Recorder::Create(path, Framing::Serial, why);
        ASSERT_TRUE(recorder);
        const Bytes bytes = Hex("C0 00 0C 00 00 00 11");
        recorder->Write(bytes.data(), 3, 1);
        recorder->LineLost();
        recorder->Write(bytes.data() + 3, 4, 2);
        EXPECT_EQ(recorder->BytesWritten(), 7u);
    }
    // The recorder's block has ended before the file is read.
    EXPECT_EQ(Read(path), Hex("C0 00 0C 00 00 00 11"));
    // An existing file is never opened for writing.
    EXPECT_FALSE(Recorder::Create(path, Framing::Serial, why));
    EXPECT_EQ(why, "File exists");
    EXPECT_EQ(Read(path), Hex("C0 00 0C 00 00 00 11"));
}

// The name is the start time in UTC, with .kss for KISS and -serial.bin for serial; with the plain
// name and -2 taken, the next number, -3, is chosen.
TEST_F(RecorderTest, NamesAreTheStartInUtcAndNumberedWhenTaken) {
    const std::string folder = folder_.Path().string();
    const int64_t start = 1797111000;  // 2026-12-12 21:30:00 UTC
    EXPECT_EQ(RecordingPath(folder, start, Framing::Kiss), folder + "/20261212-213000.kss");
    EXPECT_EQ(RecordingPath(folder, start, Framing::Serial), folder + "/20261212-213000-serial.bin");
    folder_.Write("20261212-213000.kss", "taken");
    folder_.Write("20261212-213000-2.kss", "taken");
    EXPECT_EQ(RecordingPath(folder, start, Framing::Kiss), folder + "/20261212-213000-3.kss");
}


TEST_F(RecorderTest, EdgeCasesDecodeAndShareLiveAsFromTheRecording) {
    // A connection lost in a frame, the next one starting without a FEND, and a
    // frame longer than 64 KiB: the live run and its recording agree.
    const auto kiss = [](const Bytes& image) { return KissFile({image}); };
    const Bytes first = kiss(FrameBuilder(1).Packet(171, 833630401, Hex("FF 38 1C E8")).Padding().Build());
    const Bytes cut = kiss(FrameBuilder(2).Packet(171, 833630402, Hex("FF 38 1C E8")).Padding().Build());
    const Bytes after = kiss(FrameBuilder(3).Packet(171, 833630403, Hex("FF 38 1C E8")).Padding().Build());
    Bytes huge = FrameBuilder(4).Packet(171, 833630404, Hex("FF 38 1C E8")).Padding().Build();
    // Grown to 70000 bytes, past 64 KiB, so this frame cannot be held whole for sharing.
    huge.resize(70000, 0x11);
    const Bytes last = kiss(FrameBuilder(5).Packet(171, 833630405, Hex("FF 38 1C E8")).Padding().Build());

    std::vector<std::pair<int64_t, Bytes>> sharedLive, sharedReplay;
    // Returns a callback that stores each shared frame with its time in the given list.
    const auto collect = [](std::vector<std::pair<int64_t, Bytes>>& into) {
        return [&into](int64_t ms, std::span<const uint8_t> frame) { into.emplace_back(ms, Bytes(frame.begin(), frame.end())); };
    };
    Decoder live;
    int64_t now = 1797111005000;
    // The clock reads now, which feed moves on by 7 for each 1000-byte chunk, so chunks carry
    // different times.
    Reception reception(live, Framing::Kiss, [&now] { return now; });
    FrameSharer liveSharer(collect(sharedLive));
    // Frame pieces go to the sharer and raw bytes to the recording tap, whose failure report is
    // ignored here.
    reception.TapPieces(&liveSharer);
    std::string why;
    const std::string path = (folder_ / "run.kss").string();
    auto recorder = Recorder::Create(path, Framing::Kiss, why);
    ASSERT_TRUE(recorder) << why;
    RecordingTap recording(std::move(recorder), [](const std::string&) {});
    reception.TapBytes(&recording);
    reception.Start();
    const auto feed = [&](const Bytes& bytes, size_t from = 0, size_t to = SIZE_MAX) {
        to = std::min(to, bytes.size());
        for (size_t i = from; i < to; i += 1000, now += 7)
            reception.Feed(bytes.data() + i, std::min<size_t>(1000, to - i));
    };
    feed(first);
    // Half of the second frame, then the loss, then the third frame without its opening FEND.
    feed(cut, 0, cut.size() / 2);
    reception.LineLost();
    feed(after, 1);  // no FEND before it
    feed(kiss(huge));
    feed(last);
    reception.Stop();
    // Reception stops before the tap ends the recording, so no bytes reach a closed file.
    ASSERT_FALSE(recording.End());

    Decoder replay;
    FrameSharer replaySharer(collect(sharedReplay));
    // The replay hands each KISS piece of the file to its own sharer with no time, so what it
    // shares can be compared with the live run's frames.
    ASSERT_TRUE(DecodeKissFile(replay, path, {}, [&](std::span<const uint8_t> piece, int64_t length) {
                    replaySharer.KissPiece(piece, length, std::nullopt);
                }).ok);
    EXPECT_EQ(test::PacketLogText(replay.packetLog), test::PacketLogText(live.packetLog));
    EXPECT_EQ(test::FrameLogText(replay.frameLog), test::FrameLogText(live.frameLog));
    EXPECT_EQ(live.FrameCount, 4);  // all but the frame cut off
    EXPECT_EQ(sharedReplay, sharedLive);
    EXPECT_EQ(sharedLive.size(), 3u);  // the frame over 64 KiB is not whole in the buffer: not shared
}

// With a 150-byte limit the first 100-byte chunk fits and the second would make 200, so it fails;
// every later write fails too.
TEST_F(RecorderTest, AFailedRecordingIsReportedOnce) {
    const std::string path = (folder_ / "run.kss").string();
    std::string why;
    auto recorder = Recorder::Create(path, Framing::Serial, why);
    ASSERT_TRUE(recorder) << why;
    Decoder decoder;
    Reception reception(decoder, Framing::Serial);
    std::vector<std::string> reports;
    RecordingTap recording(std::move(recorder), [&](const std::string& reason) { reports.push_back(reason); });
    reception.TapBytes(&recording);
    reception.Start();
    // The file may grow to 150 bytes only: the second chunk fails, and so would every later one.
    {
        // The limit holds only while this block feeds, so later tests are not affected.
        const test::FileSizeLimit limit(150);
        const Bytes chunk(100, 0x55);
        for (int i = 0; i < 10; ++i) reception.Feed(chunk.data(), chunk.size());
    }
    // Ten failures give one report, with the system's text for EFBIG.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "File too large");
    // Reception counts all 10 × 100 bytes though the recording stopped.
    EXPECT_EQ(reception.BytesReceived(), 1000u);  // reception goes on
}

}  // namespace
}  // namespace kestrel
