// The intake every frame enters: the records it hands the archive are those the
// archive's own fresh reading makes of the frame, so the archive's tables are the
// same byte for byte; and each origin's frames are archived with their own time
// of reception, source and station.
#include "intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "archive.h"
#include "batchrun.h"
#include "chunks.h"
#include "database.h"
#include "framebuilder.h"
#include "generator.h"
#include "hexdump.h"
#include "httpserver.h"
#include "kiss.h"
#include "kissfile.h"
#include "packets.h"
#include "loopbackserver.h"
#include "satnogsapi.h"
#include "sinks.h"
#include "tempfolder.h"
#include "writer.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::FrameBuilder;
using test::Hex;
using test::TempFolder;

// Each frame as it was handed on, with the records given for it (by table, as the
// archive reads them) when they are the frame's own.
struct Seen {
    Bytes bytes;
    int first;
    int32_t length;
    bool standalone;
    std::vector<archive::FrameRecord> records;
    std::vector<double> values;  // the records' values point here
};

class Capture final : public live::FrameSink {
public:
    void Take(const live::IntakeFrame& frame) override {
        Seen& seen = frames.emplace_back();
        seen.bytes.assign(frame.bytes.begin(), frame.bytes.end());
        seen.first = frame.first;
        seen.length = frame.length;
        seen.standalone = frame.records->Standalone();
        if (!seen.standalone) return;
        archive::RecordList list(seen.values);
        for (int table = 0; table < kTableCount; ++table)
            for (size_t i = 0; i < frame.records->Size(); ++i)
                if (frame.records->Table(i) == static_cast<TableId>(table))
                    list.Add(frame.records->Table(i), frame.records->TimeStamp(i), frame.records->Values(i));
    }
    bool NeedsRecords() const override { return true; }
    std::vector<Seen> frames;
};

bool SameRecords(const std::vector<archive::FrameRecord>& a, const std::vector<archive::FrameRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.table == y.table && x.onBoardTime == y.onBoardTime && x.values.size() == y.values.size() &&
               std::memcmp(x.values.data(), y.values.data(), x.values.size() * sizeof(double)) == 0;
    });
}

// A generated pass with repeats, long enough that every table holds 1000 records
// and keeps only the newest payload undecoded, with odd frames in it: a short one
// whose header lies past its bytes, a packet whose fields reach past the frame into
// an earlier, longer frame's bytes, a first length field above 32767 after a frame
// whose last length was not 0, a frame repeating the sequence before with other
// bytes (not walked), and frames longer than the buffer with a packet cut by its end.
Bytes OddPass() {
    gen::Options options;
    options.frames = 5000;
    options.repeatProbability = 0.1;
    std::vector<Bytes> images = gen::GenerateFrames(options);
    const auto insert = [&images](size_t at, Bytes image) { images.insert(images.begin() + static_cast<long>(at), std::move(image)); };
    Bytes shortFrame = FrameBuilder(60001).Build();
    shortFrame.insert(shortFrame.end(), {0x00, 0x04, 0x00});
    insert(100, shortFrame);
    insert(200, FrameBuilder(60002).Packet(173, 833630500, Hex("01 02 03 04")).Build());
    Bytes bigLength = FrameBuilder(60003).Packet(171, 833630501, Bytes(24, 0x11)).Padding().Build();
    bigLength[22] = 0x80;
    insert(300, bigLength);
    Bytes sameSequence = images[399];
    sameSequence.back() ^= 0xFF;
    sameSequence[40] ^= 0x5A;
    insert(400, sameSequence);
    FrameBuilder longFrame(60004);
    for (int k = 0; k < 12; ++k) longFrame.Packet(173, 833630600 + static_cast<uint32_t>(k), Bytes(72, static_cast<uint8_t>(k)));
    insert(500, longFrame.Padding().Build());
    // Its second 173 packet is cut by the buffer's end: the record's place held
    // another frame's values before.
    FrameBuilder longer(60005);
    for (int k = 0; k < 6; ++k) longer.Packet(131, 833630700 + static_cast<uint32_t>(k), Bytes(65, static_cast<uint8_t>(3 * k)));
    for (int k = 0; k < 4; ++k) longer.Packet(173, 833630800 + static_cast<uint32_t>(k), Bytes(72, 0x07));
    insert(4900, longer.Padding().Build());
    Bytes kiss;
    for (const Bytes& image : images) gen::AppendKiss(kiss, image);
    return kiss;
}

// The records the intake hands on are the archive's fresh reading of each frame,
// for every frame it calls the frame's own; the others (repeats, odd frames) are
// left to the archive to read. Written both ways, the archives are the same.
TEST(Intake, RecordsHandedOnAreTheArchivesOwnReadingAndTheTablesTheSame) {
    const Bytes pass = OddPass();
    Decoder decoder;
    live::Intake intake(decoder);
    Capture capture;
    intake.AddSink(capture);
    live::Intake::Way way(intake, "pass.kss", "DL0ABC");
    KissDeframer(way).Feed(pass.data(), pass.size());
    ASSERT_GT(capture.frames.size(), 5000u);
    for (const PacketLayout& layout : kPacketLayouts) {
        EXPECT_GT(decoder.Tables[layout.table].RecordCount, kTableCapacity);
    }

    size_t standalone = 0, own = 0;
    archive::RecordReader kept;  // one reader for the whole pass, as the archive's writer has
    for (size_t i = 0; i < capture.frames.size(); ++i) {
        Seen& seen = capture.frames[i];
        archive::RecordReader fresh;
        const auto expected = fresh.Read(seen.bytes, seen.first, seen.length);
        EXPECT_TRUE(SameRecords(kept.Read(seen.bytes, seen.first, seen.length), expected)) << "frame " << i;
        if (!seen.standalone) continue;
        ++standalone;
        archive::RecordsOf(seen.values, seen.records);
        own += SameRecords(seen.records, expected);
    }
    EXPECT_EQ(own, standalone);
    EXPECT_GT(standalone, capture.frames.size() * 8 / 10);
    // The odd frames (sequences from 60001) and the repeats were not taken as their own.
    EXPECT_GT(capture.frames.size() - standalone, 400u);
    std::set<int> odd;
    for (const Seen& seen : capture.frames) {
        const int sequence = seen.bytes[kSequenceIndex - 1] << 8 | seen.bytes[kSequenceIndex];
        if (sequence >= 60001 && sequence <= 60005 && !seen.standalone) odd.insert(sequence);
    }
    EXPECT_EQ(odd, (std::set<int>{60001, 60002, 60003, 60004, 60005}));

    TempFolder folder;
    // The pass `times` times over, each time twice in one write: a frame known
    // already, in the archive or earlier in the same write, counts for nothing.
    const auto write = [&](const std::string& name, bool withRecords, int times) {
        const std::string where = (folder.Path() / name).string();
        std::string why;
        auto writer = archive::ArchiveWriter::Open(where, why);
        EXPECT_TRUE(writer) << why;
        for (int time = 0; time < times; ++time) {
            std::vector<archive::ArchiveFrame> frames;
            for (int twice = 0; twice < (times > 1 ? 2 : 1); ++twice)
                for (const Seen& seen : capture.frames) {
                    archive::ArchiveFrame& frame = frames.emplace_back();
                    frame.bytes = seen.bytes;
                    frame.first = seen.first;
                    frame.length = seen.length;
                    frame.source = "pass.kss";
                    frame.station = "DL0ABC";
                    if (withRecords && seen.standalone) frame.records = seen.values;
                }
            writer->Add(frames);
            writer->Sync();
        }
        EXPECT_TRUE(writer->Finish(5));
        return where;
    };
    const auto dump = [](const std::string& where) {
        const auto db = archive::OpenSqlite(where, archive::Access::Read);
        std::string text;
        for (const char* table : {"meta", "names", "chunks", "heard", "spans", "summary"}) {
            std::string columns;
            auto info = db->Prepare(std::string("SELECT name FROM pragma_table_info('") + table + "')");
            while (info->Step()) columns += (columns.empty() ? "quote(" : " || ',' || quote(") + info->Text(0) + ")";
            auto rows = db->Prepare("SELECT " + columns + " FROM " + table + " ORDER BY 1");
            text += std::string(table) + ":\n";
            while (rows->Step()) text += rows->Text(0) + "\n";
        }
        return text;
    };
    const std::string read = dump(write("read.sqlite", false, 1));
    const std::string given = dump(write("given.sqlite", true, 1)), again = dump(write("again.sqlite", true, 2));
    EXPECT_GT(given.size(), 100000u);
    EXPECT_TRUE(given == read) << "the archive written with the decoder's records differs";
    EXPECT_TRUE(again == read) << "frames given again changed the archive";
}

// One reception as the archive holds it.
struct Reception {
    int64_t received;
    std::string source, station;
    auto operator<=>(const Reception&) const = default;
};

std::vector<Reception> Receptions(const std::string& where) {
    const auto db = archive::OpenSqlite(where, archive::Access::Read);
    std::map<int64_t, std::string> names;
    auto named = db->Prepare("SELECT id, name FROM names");
    while (named->Step()) names[named->Int(0)] = named->Text(1);
    std::vector<Reception> receptions;
    auto chunks = db->Prepare("SELECT entries FROM chunks ORDER BY id");
    while (chunks->Step())
        for (const archive::ChunkEntry& entry : archive::UnpackEntries(chunks->Blob(0)))
            receptions.push_back({entry.received, names[entry.source], names[entry.station]});
    auto heard = db->Prepare("SELECT received, source, station FROM heard");
    while (heard->Step()) receptions.push_back({heard->Int(0), names[heard->Int(1)], names[heard->Int(2)]});
    return receptions;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every origin, through the program that takes it in, to the archived reception's
// time, source and station.
TEST(Intake, EachOriginIsArchivedWithItsTimeSourceAndStation) {
    gen::Options options;
    options.frames = 6;
    options.repeatProbability = 0;
    const std::vector<Bytes> images = gen::GenerateFrames(options);
    const int64_t t0 = 1767268800000;  // 2026-01-01 12:00:00 UTC, the SatNOGS helper's first item
    TempFolder folder;
    Bytes kiss, timedKiss, serial;
    std::string hex, csv;
    for (size_t i = 0; i < images.size(); ++i) {
        gen::AppendKiss(kiss, images[i]);
        const Bytes time = KissTimeFrame(t0 + static_cast<int64_t>(i) * 1000);
        timedKiss.insert(timedKiss.end(), time.begin(), time.end());
        gen::AppendKiss(timedKiss, images[i]);
        gen::AppendSerial(serial, images[i]);
        gen::AppendHexDump(hex, images[i], 8, false);
        csv += "2026-01-01 12:00:0" + std::to_string(i) + "|";
        for (size_t k = 2; k < images[i].size(); ++k) csv += HexByte(images[i][k]);
        csv += "\n";
    }
    const std::string plainPath = folder.Write("plain.kss", kiss), timedPath = folder.Write("timed.kss", timedKiss),
                      serialPath = folder.Write("serial.bin", serial), hexPath = folder.Write("dump.txt", hex),
                      csvPath = folder.Write("frames.csv", csv);

    uint16_t apiPort = 0;
    test::HttpServer server([&images](size_t, const std::string&) {
        return test::HttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json", 0, 0, false, false, 0,
                                       "{\"count\":6,\"next\":null,\"results\":" + test::SatnogsList(images, 0, 6) + "}"};
    });
    apiPort = server.Port();
    test::LoopbackServer tnc;
    tnc.Listen();
    tnc.Run([&kiss](test::LoopbackServer& peer) {
        if (peer.Accept()) peer.Send(kiss.data(), kiss.size());
    });

    const auto station = [](size_t i) { return std::string(i % 2 ? "DL1ABC-JO62" : "OK2XYZ-JN79"); };
    struct Origin {
        std::string name;
        std::vector<std::string> args;
        std::string source;
        std::function<std::optional<int64_t>(size_t)> time;  // none: a time of the run itself
        std::function<std::string(size_t)> station;
    };
    const auto unknown = [](size_t) { return std::optional<int64_t>(archive::kUnknownTime); };
    const auto typeNine = [t0](size_t i) { return std::optional<int64_t>(t0 + static_cast<int64_t>(i) * 1000); };
    const auto now = [](size_t) { return std::optional<int64_t>(); };
    const auto ours = [](size_t) { return std::string("DL0ABC"); };
    const std::string api = "http://127.0.0.1:" + std::to_string(apiPort);
    const std::vector<Origin> origins = {
        {"KISS file with type-9 times", {timedPath}, timedPath, typeNine, ours},
        {"KISS file without", {plainPath}, plainPath, unknown, ours},
        {"hex dump", {hexPath}, hexPath, unknown, ours},
        {"serial", {"--serial", serialPath}, serialPath, now, ours},
        {"KISS over TCP", {"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.Port()), "--duration", "2"},
         "kiss-tcp:127.0.0.1:" + std::to_string(tnc.Port()), now, ours},
        {"SatNOGS CSV", {"--import-satnogs-csv", csvPath}, csvPath, typeNine, ours},
        {"SatNOGS API", {"--fetch-satnogs", api, "--norad", "43017", "--token", "t0ken"},
         api + "/api/telemetry/?satellite=43017", typeNine, station},
    };
    for (const Origin& origin : origins) {
        SCOPED_TRACE(origin.name);
        const std::string where = (folder.Path() / (origin.name + ".sqlite")).string();
        std::vector<std::string> args = {"--archive", where};
        if (origin.name != "SatNOGS API") args.insert(args.end(), {"--callsign", "DL0ABC"});
        args.insert(args.end(), origin.args.begin(), origin.args.end());
        const int64_t before = NowMs();
        const auto run = test::Decode(args);
        const int64_t after = NowMs();
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Reception> receptions = Receptions(where);
        ASSERT_EQ(receptions.size(), images.size());
        for (size_t i = 0; i < receptions.size(); ++i) {
            const Reception& got = receptions[i];
            EXPECT_EQ(got.source, origin.source) << i;
            EXPECT_EQ(got.station, origin.station(i)) << i;
            if (const auto time = origin.time(i)) EXPECT_EQ(got.received, *time) << i;
            else EXPECT_TRUE(got.received >= before && got.received <= after) << i << ": " << got.received;
        }
    }
    tnc.Join();
}


// The archive's sink fills frames the writer has written again: a frame without a
// time of reception, in the room of a timed one, is archived without a time.
TEST(Intake, AFrameWithoutATimeIsArchivedWithoutOneInARoomUsedBefore) {
    gen::Options options;
    options.frames = 3;
    options.repeatProbability = 0;
    const std::vector<Bytes> images = gen::GenerateFrames(options);
    TempFolder folder;
    const std::string where = (folder.Path() / "a.sqlite").string();
    std::string why;
    auto writer = archive::ArchiveWriter::Open(where, why);
    ASSERT_TRUE(writer) << why;
    Decoder decoder;
    live::Intake intake(decoder);
    live::ArchiveSink sink(*writer);
    intake.AddSink(sink);
    for (size_t i = 0; i < images.size(); ++i) {
        live::Provenance provenance;
        provenance.source = "pass.kss";
        if (i == 0) provenance.receivedMs = 1767268800000;
        intake.EnterKissData(std::span(images[i]).subspan(2), provenance);
        intake.Flush();
        writer->Sync();  // written, and its room handed back for the next frame
    }
    intake.RemoveSink(sink);
    ASSERT_TRUE(writer->Finish(0));
    std::vector<int64_t> received;
    for (const Reception& reception : Receptions(where)) received.push_back(reception.received);
    EXPECT_EQ(received, (std::vector<int64_t>{1767268800000, archive::kUnknownTime, archive::kUnknownTime}));
}

}  // namespace
}  // namespace kestrel
