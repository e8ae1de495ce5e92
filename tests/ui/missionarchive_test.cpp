// The window's mission archive: conf.ini's ARCHIVE and ARCHIVE_PATH, files and
// live frames archived with their station and time, an archive that cannot be
// used, and the whole-mission chart's columns, gaps, readout and limits.
#include <QCheckBox>
#include <QFile>

#include <cmath>
#include <fstream>
#include <map>

#include <qcustomplot.h>

#include "archive.h"
#include "chunks.h"
#include "database.h"
#include "framebuilder.h"
#include "generator.h"
#include "missionchart.h"
#include "receptionpanel.h"
#include "slotspanel.h"
#include "windowarchive.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

constexpr int kDeckATemp1 = 2;  // slot of OBCTemperature's second value

// A recording of count generated frames, as a KISS log or the serial stream.
std::vector<uint8_t> Recording(size_t count, uint64_t seed = 5, bool kiss = true) {
    gen::Options options;
    options.frames = count;
    options.seed = seed;
    options.repeatProbability = 0;
    std::vector<uint8_t> stream;
    for (const auto& frame : gen::GenerateFrames(options)) {
        if (kiss) gen::AppendKiss(stream, frame);
        else gen::AppendSerial(stream, frame);
    }
    return stream;
}

std::optional<archive::ArchiveStats> StatsOf(const QString& path) {
    std::string why;
    auto opened = archive::Archive::Open(path.toStdString(), why);
    if (!opened) {
        ADD_FAILURE() << why;
        return std::nullopt;
    }
    return opened->Stats(why);
}

struct WhereCase {
    const char* conf;
    std::optional<std::string> where;
    bool problem;
};

TEST(ArchiveWhere, ConfKeysChooseTheArchive) {
    const std::string fallback = "/data/kestrel/archive.sqlite";
    const WhereCase cases[] = {
        {"", fallback, false},
        {"ARCHIVE=NO\n", std::nullopt, false},
        {"archive = no\nARCHIVE_PATH=/x.sqlite\n", std::nullopt, false},
        {"ARCHIVE=YES\n", fallback, false},
        {"ARCHIVE_PATH=/srv/Mission.sqlite\n", "/srv/Mission.sqlite", false},
        {"ARCHIVE=NO\nARCHIVE=\n", fallback, false},  // an empty entry turns it off again
        {"ARCHIVE=postgresql://kestrel:secret@db:5432/mission\n", "postgresql://kestrel:secret@db:5432/mission", false},
        {"ARCHIVE=mysql://kestrel:secret@db/mission\n", fallback, true},
    };
    for (const WhereCase& c : cases) {
        QString problem;
        EXPECT_EQ(ArchiveWhere(ParseConfig(c.conf), fallback, problem), c.where) << c.conf;
        EXPECT_EQ(!problem.isEmpty(), c.problem) << c.conf;
        // A password in a bad value is never shown.
        EXPECT_EQ(problem.indexOf("secret"), -1) << problem.toStdString();
    }
}

TEST_F(WindowTest, FilesAreArchivedOnceWithTheStationAndTheirSource) {
    Open("CALLSIGN=DL0ABC\n");
    ASSERT_NE(window->Archive(), nullptr) << window->StatusText().toStdString();
    WriteFile("pass.kss", Recording(120));
    window->Files().OpenFiles({Path("pass.kss")});
    const QString frameCount = window->FrameCountText();
    window->Archive()->Sync();
    const auto stats = StatsOf(Path("user-data/archive.sqlite"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->frames, 120);
    EXPECT_EQ(stats->receptions, 120);
    ASSERT_EQ(stats->stations.size(), 1u);
    EXPECT_EQ(stats->stations[0], std::make_pair(std::string("DL0ABC"), int64_t{120}));
    EXPECT_GT(window->Archive()->Counts().records, 0u);

    // The same file again adds nothing; the window decodes as it always did.
    window->Files().OpenFiles({Path("pass.kss")});
    window->Archive()->Sync();
    EXPECT_EQ(StatsOf(Path("user-data/archive.sqlite"))->frames, 120);
    EXPECT_EQ(window->Archive()->Counts().newFrames, 120u);
    EXPECT_EQ(window->FrameCountText().toInt(), 2 * frameCount.toInt());

    // A cleared history gives the decoder afresh: it is still archived.
    window->ClearHistory();
    WriteFile("more.kss", Recording(10, 77));
    window->Files().OpenFiles({Path("more.kss")});
    window->Archive()->Sync();
    EXPECT_EQ(StatsOf(Path("user-data/archive.sqlite"))->frames, 130);
}

TEST_F(WindowTest, LiveFramesAreArchivedWithTheirTimeOfReception) {
    Open("CALLSIGN=DL0ABC\nARCHIVE_PATH=" + Path("live/mission.sqlite").toStdString() + "\n");
    ASSERT_NE(window->Archive(), nullptr) << window->StatusText().toStdString();
    window->receptionPanel().Switch()->click();
    link->Deliver(Recording(30, 5, false));
    window->receptionPanel().Switch()->click();
    window->Archive()->Sync();
    const auto stats = StatsOf(Path("live/mission.sqlite"));
    ASSERT_TRUE(stats);
    EXPECT_GE(stats->frames, 29);
    EXPECT_EQ(stats->firstReceived, clockMs);
    EXPECT_EQ(stats->lastReceived, clockMs);
}

// A live run goes on while the window opens a file, whose wait window runs the
// event loop: every live frame is archived with its time of reception and the link
// as its source, every frame of the file under the file, without a time.
TEST_F(WindowTest, LiveFramesReceivedWhileAFileIsOpenedAreArchivedAsLive) {
    Open("CALLSIGN=DL0ABC\nLINK=KISS_TCP\nKISS_TCP=127.0.0.1:8001\n");
    ASSERT_NE(window->Archive(), nullptr) << window->StatusText().toStdString();
    window->receptionPanel().Switch()->click();
    link->Deliver(Recording(20, 31));
    WriteFile("pass.kss", Recording(60, 32));
    const auto during = Recording(25, 33);
    int shown = 0;
    window->SetProgressWatch([&](QWidget&) {
        if (shown++ == 0) link->Deliver(during);
    });
    dialogAnswers.push_back(QStringList{Path("pass.kss")});
    window->Files().OpenKissFile();
    ASSERT_GT(shown, 0);
    window->receptionPanel().Switch()->click();
    window->Archive()->Sync();

    const auto db = archive::OpenSqlite(Path("user-data/archive.sqlite").toStdString(), archive::Access::Read);
    std::map<int64_t, std::string> names;
    auto named = db->Prepare("SELECT id, name FROM names");
    while (named->Step()) names[named->Int(0)] = named->Text(1);
    std::map<std::pair<std::string, int64_t>, int> receptions;  // source and time: frames
    auto chunks = db->Prepare("SELECT entries FROM chunks");
    while (chunks->Step())
        for (const archive::ChunkEntry& entry : archive::UnpackEntries(chunks->Blob(0))) {
            EXPECT_EQ(names[entry.station], "DL0ABC");
            ++receptions[{names[entry.source], entry.received}];
        }
    const std::map<std::pair<std::string, int64_t>, int> expected = {
        {{"kiss-tcp:127.0.0.1:8001", clockMs}, 45},
        {{Path("pass.kss").toStdString(), archive::kUnknownTime}, 60},
    };
    EXPECT_EQ(receptions, expected);
}

// The recording of a live run holds each frame's time of reception; opened later,
// it adds no reception to what the run archived, however the clock moved meanwhile.
TEST_F(WindowTest, TheRecordingOfAnArchivedLiveRunAddsNothing) {
    Open("CALLSIGN=DL0ABC\nLINK=KISS_TCP\nKISS_TCP=127.0.0.1:8001\nRECORD_PATH=" + Path("passes").toStdString() + "\n");
    ASSERT_NE(window->Archive(), nullptr) << window->StatusText().toStdString();
    clockStep = 1;
    window->receptionPanel().Switch()->click();
    const auto bytes = Recording(30, 5);
    for (size_t at = 0; at < bytes.size(); at += 700)
        link->Deliver(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 700))));
    window->receptionPanel().Switch()->click();
    window->Archive()->Sync();
    const auto live = StatsOf(Path("user-data/archive.sqlite"));
    ASSERT_TRUE(live);
    const QStringList recordings = QDir(Path("passes")).entryList(QDir::Files);
    ASSERT_EQ(recordings.size(), 1);
    window->Files().OpenFiles({Path("passes/" + recordings[0])});
    window->Archive()->Sync();
    const auto again = StatsOf(Path("user-data/archive.sqlite"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->frames, live->frames);
    EXPECT_EQ(again->receptions, live->receptions);
}

TEST_F(WindowTest, AnArchiveThatCannotBeUsedIsSaidAndTheWindowGoesOn) {
    // A folder where the file should be; then an archive of a newer schema.
    QDir(folder_.path()).mkpath("taken.sqlite");
    {
        std::string why;
        auto newer = archive::Archive::Open(Path("newer.sqlite").toStdString(), why);
        ASSERT_TRUE(newer) << why;
    }
    {
        // Written by a later program: its schema version is beyond ours.
        std::string why;
        auto connection = archive::OpenSqlite(Path("newer.sqlite").toStdString());
        connection->Exec("UPDATE meta SET value = 99 WHERE key = 'schema'");
    }
    for (const char* name : {"taken.sqlite", "newer.sqlite"}) {
        Open("ARCHIVE_PATH=" + Path(name).toStdString() + "\n");
        EXPECT_EQ(window->Archive(), nullptr);
        EXPECT_TRUE(window->StatusText().contains("The mission archive is off")) << window->StatusText().toStdString();
        if (QString(name) == "newer.sqlite") {
            EXPECT_TRUE(window->StatusText().contains("newer"));
        }
        WriteFile("pass.kss", Recording(20));
        window->Files().OpenFiles({Path("pass.kss")});
        EXPECT_EQ(window->FrameCountText(), "20");
        EXPECT_EQ(window->ShowWholeMission(), nullptr);
        EXPECT_TRUE(window->StatusText().contains("No mission archive")) << window->StatusText().toStdString();
    }
    // ARCHIVE=NO opens nothing at all.
    Open("ARCHIVE=NO\n");
    EXPECT_EQ(window->Archive(), nullptr);
    EXPECT_FALSE(QFile::exists(Path("user-data/archive.sqlite")));
}

// Frames of OBCTemperature packets 6 s apart: two passes with a long silence
// between them; the second pass heard by two stations.
class MissionChartTest : public WindowTest {
protected:
    static constexpr uint32_t kStart = 800000000;
    static constexpr int kPerFrame = 10;

    // A pass of 10 frames of 10 records.
    static std::vector<std::vector<uint8_t>> Pass(uint32_t passStart, uint16_t firstSequence) {
        std::vector<std::vector<uint8_t>> images;
        for (int f = 0; f < 10; ++f) {
            kestrel::test::FrameBuilder builder(static_cast<uint16_t>(firstSequence + f));
            for (int k = 0; k < kPerFrame; ++k) {
                std::vector<uint8_t> payload(10, 0);
                payload[0] = 0x10;
                for (int t = 2; t < 10; ++t) payload[static_cast<size_t>(t)] = static_cast<uint8_t>(20 + f + t);
                builder.Packet(103, passStart + static_cast<uint32_t>((f * kPerFrame + k) * 6), payload);
            }
            images.push_back(builder.Padding().Build());
        }
        return images;
    }

    void Archive(const std::string& path) {
        std::string why;
        auto opened = archive::Archive::Open(path, why);
        ASSERT_TRUE(opened) << why;
        std::vector<archive::ArchiveFrame> frames;
        uint16_t sequence = 1;
        for (const uint32_t passStart : {kStart, kStart + 20000}) {
            for (const auto& image : Pass(passStart, sequence)) {
                archive::ArchiveFrame frame;
                frame.bytes.assign(image.begin() + 1, image.end());
                frame.first = 1;
                frame.length = static_cast<int32_t>(frame.bytes.size());
                frame.station = "DL0ABC";
                frame.receivedMs = 1000;
                if (passStart != kStart) {
                    frames.push_back(frame);
                    frame.station = "OK1XYZ";
                    frame.receivedMs = 2000;
                }
                frames.push_back(std::move(frame));
            }
            sequence += 10;
        }
        archive::WriteCounts counts;
        bool lost = false;
        ASSERT_TRUE(opened->Write(frames, counts, why, lost)) << why;
        ASSERT_EQ(counts.records, 200u);
    }
};

TEST_F(MissionChartTest, ChartsTheWholeArchiveWithGapsAndReadsSingleRecords) {
    std::ofstream(Path("limits.ini").toStdString()) << "Deck A Temp 1 = 10, 20, 30, 40\n";
    Open("");
    Archive(Path("user-data/archive.sqlite").toStdString());
    window->SelectChannel(kDeckATemp1);
    MissionChart* chart = window->ShowWholeMission();
    ASSERT_NE(chart, nullptr) << window->StatusText().toStdString();
    EXPECT_TRUE(chart->isVisible());
    // The whole span: every record in some column, the silence between the passes a gap.
    int64_t shown = 0;
    int firstEmpty = -1, lastFull = -1;
    for (int c = 0; c < chart->ColumnCount(); ++c) {
        const auto& column = chart->Columns(0)[static_cast<size_t>(c)];
        shown += column.count;
        if (column.count > 0) lastFull = c;
        else if (lastFull >= 0 && firstEmpty < 0) firstEmpty = c;
    }
    EXPECT_EQ(shown, 200);
    EXPECT_GT(firstEmpty, 0);
    EXPECT_GT(lastFull, firstEmpty + chart->ColumnCount() / 2);
    EXPECT_LE(chart->From(), kStart);
    EXPECT_GE(chart->To(), kStart + 20000 + 99 * 6);
    // The band is broken at the gap: a NaN point between the passes.
    auto* high = chart->Plot()->graph(0);
    bool broken = false;
    for (auto it = high->data()->constBegin(); it != high->data()->constEnd(); ++it) broken |= std::isnan(it->value);
    EXPECT_TRUE(broken);
    // Four limit lines for a single channel with limits (beside its min, max and band).
    EXPECT_EQ(chart->Plot()->graphCount(), 3 + 4);

    // Zoomed in to single records: the readout names the value, its unit and both stations.
    chart->ShowSpan(kStart + 20000, kStart + 20000 + 120);
    int64_t near = 0;
    for (const auto& column : chart->Columns(0)) near += column.count;
    EXPECT_EQ(near, 20);  // [from, to)
    const QString readout = chart->ReadoutAt(kStart + 20000 + 12);
    EXPECT_TRUE(readout.contains("heard by DL0ABC, OK1XYZ")) << readout.toStdString();
    EXPECT_TRUE(readout.contains(window->slotsPanel().Caption(kDeckATemp1))) << readout.toStdString();
    EXPECT_EQ(chart->ReadoutAt(kStart + 10000), QString());  // in the gap: nothing
    const QString firstPass = chart->ReadoutAt(kStart);
    EXPECT_TRUE(firstPass.isEmpty() || !firstPass.contains("OK1XYZ"));

    // A pass opened in the window fills the gap once it is archived.
    chart->ShowAll();
    std::vector<uint8_t> kiss;
    for (const auto& image : Pass(kStart + 10000, 100)) gen::AppendKiss(kiss, image);
    WriteFile("third.kss", kiss);
    window->Files().OpenFiles({Path("third.kss")});
    window->Archive()->Sync();
    EXPECT_EQ(window->Archive()->Counts().records, 100u) << window->FrameCountText().toStdString();
    shown = 0;
    for (const auto& column : chart->Columns(0)) shown += column.count;
    EXPECT_EQ(shown, 300);
}

TEST_F(MissionChartTest, XyzTriplesAreChartedTogether) {
    Open("");
    EXPECT_EQ(MissionSlots(17, 17), (std::vector<int>{17, 18, 19}));
    EXPECT_EQ(MissionSlots(kDeckATemp1, std::nullopt), (std::vector<int>{kDeckATemp1}));
    EXPECT_TRUE(MissionSlots(0, std::nullopt).empty());
    EXPECT_EQ(window->ShowWholeMission(), nullptr);  // nothing selected yet
    EXPECT_TRUE(window->StatusText().contains("select a channel")) << window->StatusText().toStdString();
}

}  // namespace
}  // namespace kestrel::ui::test
