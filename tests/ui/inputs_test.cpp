// "Open Text File", and live reception through the reception panel and a fake link.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QFileInfo>

#include <fstream>

#include <random>

#include "chartpanel.h"
#include "generator.h"
#include "hexdump.h"
#include "httpserver.h"
#include "kissfile.h"
#include "logtext.h"
#include "packets.h"
#include "receptionpanel.h"
#include "serialdeframer.h"
#include "tncsettings.h"
#include "textformat.h"
#include "toolkit.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

// Frames come from the generator with the given seed and repeatProbability 0. Tests build their
// expectations from the same count and seed.
std::vector<std::vector<uint8_t>> Frames(size_t count, uint64_t seed) {
    gen::Options options;
    options.frames = count;
    options.seed = seed;
    options.repeatProbability = 0;
    return gen::GenerateFrames(options);
}

// Appends each frame's hex dump in turn, with 8 and true passed through to AppendHexDump as they
// stand.
std::string HexDump(const std::vector<std::vector<uint8_t>>& frames) {
    std::string text;
    for (const auto& image : frames) gen::AppendHexDump(text, image, 8, true);
    return text;
}

TEST_F(WindowTest, TextFilesInSortedOrderWithTheirOwnFrameCount) {
    Open();
    const auto first = Frames(3, 1);
    const auto second = Frames(2, 2);
    const std::string a = HexDump(first), b = HexDump(second);
    // The files are written and chosen in the order b.txt then A.txt. They must still be read
    // A.txt first, since 'A' sorts before 'b', so b.txt ends as the current file.
    WriteFile("b.txt", std::vector<uint8_t>(b.begin(), b.end()));
    WriteFile("A.txt", std::vector<uint8_t>(a.begin(), a.end()));
    dialogAnswers.push_back(QStringList{Path("b.txt"), Path("A.txt")});
    window->Files().OpenTextFile();
    EXPECT_EQ(window->ChosenTextFiles()[0], Path("A.txt").toStdString());
    EXPECT_EQ(window->CurrentFile(), Path("b.txt"));
    Decoder firstAlone;
    ASSERT_TRUE(DecodeHexDumpFile(firstAlone, Path("A.txt").toStdString()).ok);
    // The status counts only b.txt's packets: all decoded packets minus those A.txt yields when
    // decoded on its own.
    const size_t secondPackets = window->decoder().packetLog.Size() - firstAlone.packetLog.Size();
    EXPECT_EQ(window->StatusText(),
              "Read from: " + Path("b.txt") + ": 2 frames, " + QString::number(secondPackets) + " packets");
    // 3 + 2 frames in all, each logged once.
    EXPECT_EQ(window->decoder().FrameCount, 5);
    EXPECT_EQ(window->decoder().frameLog.Size(), 5u);  // each frame once, at its end line
    EXPECT_EQ(window->SelectedChannel(), 17);

    // A cancelled dialog changes nothing at all.
    const QString status = window->StatusText();
    window->Files().OpenKissFile();
    // A null answer stands for a cancelled file dialog. Frame count, status, current file and
    // chosen files must all stay as they were.
    dialogAnswers.push_back(std::nullopt);
    window->Files().OpenTextFile();
    EXPECT_EQ(window->decoder().FrameCount, 5);
    EXPECT_EQ(window->FrameCountText(), "5");
    EXPECT_EQ(window->StatusText(), status);
    EXPECT_EQ(window->CurrentFile(), Path("b.txt"));
    EXPECT_EQ(window->ChosenTextFiles().size(), 2u);
}

TEST_F(WindowTest, ReceptionFollowsTheLinkInAnyChunks) {
    std::vector<uint8_t> stream;
    for (const auto& image : Frames(12, 5)) gen::AppendSerial(stream, image);

    // What the stream decodes to, fed in one piece without a window.
    Decoder expected;
    // Reference result: the whole stream fed at once to a deframer with its own decoder, with no
    // window involved.
    SerialDeframer reference(expected);
    reference.Feed(stream.data(), stream.size());

    // A fixed seed makes the random chunk sizes repeat from run to run.
    std::mt19937 rng(3);
    for (const int chunking : {0, 1, 2}) {  // one piece, single bytes, random chunks
        SCOPED_TRACE(chunking);
        Open("SERIAL_PORT=/dev/ttyKestrel\r\n");
        EXPECT_EQ(linkSettings.serialPort, "/dev/ttyKestrel");
        ReceptionPanel& reception = window->receptionPanel();
        reception.Switch()->click();
        ASSERT_EQ(link->state(), link::ByteLink::State::Open);
        EXPECT_EQ(reception.LightColor(), QColor(0, 192, 0));
        for (size_t i = 0; i < stream.size();) {
            // Chunking 2 draws 1 to 700 bytes per piece. The next line clips every size to what
            // remains, so the last piece never overruns the stream.
            size_t n = chunking == 0 ? stream.size() : chunking == 1 ? 1 : 1 + rng() % 700;
            n = std::min(n, stream.size() - i);
            link->Deliver(stream.data() + i, n);
            i += n;
        }
        ASSERT_EQ(window->decoder().FrameCount, expected.FrameCount);
        for (const auto& layout : kPacketLayouts) {
            const HistoryTable& got = window->decoder().Tables[layout.table];
            const HistoryTable& want = expected.Tables[layout.table];
            ASSERT_EQ(got.RecordCount, want.RecordCount) << PacketName(layout.packetId);
            // Every stored value of every packet table must match the reference, not only the
            // record counts.
            for (int n = 1; n <= got.StoredCount(); ++n)
                for (int v = 0; v < got.ValueCount(); ++v) ASSERT_EQ(got.Value(n, v), want.Value(n, v));
        }
        EXPECT_EQ(window->Text6(), "12");
        EXPECT_TRUE(window->ByteCountText().startsWith("received " + Q(GroupedText(static_cast<int64_t>(stream.size()))) +
                                                       " bytes"))
            << window->ByteCountText().toStdString();
        EXPECT_EQ(window->FrameCountText(), "12");

        // The line is lost: the status says why, the light turns red at the tick.
        link->Lose("gone");
        EXPECT_EQ(window->StatusText(), "Serial port fake closed: gone");
        reception.Tick();
        EXPECT_EQ(reception.LightColor(), QColor(255, 0, 0));
        window->ChartChannel(61);
        const QString charted = window->Text6();
        // Switching off turns the light grey and must leave the charted text untouched.
        reception.Switch()->click();  // off: nothing left to decode, nothing else changes
        EXPECT_EQ(reception.LightColor(), QColor(192, 192, 192));
        EXPECT_EQ(window->Text6(), charted);
    }
}

TEST_F(WindowTest, AQuietLineEndsTheFrameAndSlotsFollow) {
    Open();
    std::vector<uint8_t> stream;
    const auto frames = Frames(3, 9);
    for (const auto& image : frames) gen::AppendSerial(stream, image);
    // Dropping the trailing separator leaves the last frame unterminated, so only two frames
    // decode on delivery.
    stream.resize(stream.size() - kFrameSeparator.size());  // the last frame has no separator
    window->receptionPanel().Switch()->click();
    link->Deliver(stream);
    EXPECT_EQ(window->decoder().FrameCount, 2);
    // The first tick still saw bytes since the previous tick, so the open frame stays open. Only
    // the second, quiet tick ends it as frame 3.
    window->receptionPanel().Tick();  // bytes came since the tick before
    EXPECT_EQ(window->decoder().FrameCount, 2);
    window->receptionPanel().Tick();  // a whole quiet second
    EXPECT_EQ(window->decoder().FrameCount, 3);
    EXPECT_EQ(window->FrameCountText(), "3");
}

TEST_F(WindowTest, ALinkThatCannotBeOpenedShowsRed) {
    Open();
    // The fake link fails its open with this text. One attempt is made, the light goes red and the
    // status quotes the error.
    link->openFailure = QStringLiteral("No such file or directory");
    window->receptionPanel().Switch()->click();
    EXPECT_EQ(link->opens, 1);
    EXPECT_EQ(window->receptionPanel().LightColor(), QColor(255, 0, 0));
    EXPECT_EQ(window->StatusText(), "Cannot open fake: No such file or directory");
}

TEST_F(WindowTest, EveryLiveRunIsRecordedAndOpensAsTheRunDecoded) {
    Open("KISS_TCP=127.0.0.1:8001\r\n");
    ASSERT_EQ(linkSettings.kind, link::LinkSettings::Kind::KissTcp);
    std::vector<uint8_t> stream;
    for (const auto& image : Frames(8, 4)) gen::AppendKiss(stream, image);

    ReceptionPanel& reception = window->receptionPanel();
    reception.Switch()->click();
    // The recording is named from the clock when the switch is turned on.
    const QString first = reception.RecordingPath();
    EXPECT_EQ(first, Path("user-data/recordings/20261212-213000.kss"));
    // 700-byte pieces, with the clock advanced 250 ms before each.
    for (size_t i = 0; i < stream.size(); i += 700) {
        clockMs += 250;
        link->Deliver(stream.data() + i, std::min<size_t>(700, stream.size() - i));
    }
    reception.Switch()->click();  // off: the recording is complete
    EXPECT_TRUE(reception.RecordingPath().isEmpty());
    const std::string live = kestrel::test::PacketLogText(window->decoder().packetLog);
    ASSERT_FALSE(live.empty());

    Decoder replay;
    // Replaying the recorded file must reproduce the live packet log exactly.
    ASSERT_TRUE(DecodeKissFile(replay, first.toStdString()).ok);
    EXPECT_EQ(kestrel::test::PacketLogText(replay.packetLog), live);

    // A run started in the same second gets a name of its own; a run that
    // received nothing leaves no empty file.
    clockMs = 1797111000500;
    reception.Switch()->click();
    EXPECT_EQ(reception.RecordingPath(), Path("user-data/recordings/20261212-213000-2.kss"));
    reception.Switch()->click();
    EXPECT_FALSE(QFileInfo::exists(Path("user-data/recordings/20261212-213000-2.kss")));
    EXPECT_TRUE(QFileInfo::exists(first));
}

TEST_F(WindowTest, RecordingCanBeTurnedOffOrFail) {
    Open("RECORD=NO\r\n");
    // With RECORD=NO there is no recording path, and the recordings folder is never created.
    window->receptionPanel().Switch()->click();
    EXPECT_TRUE(window->receptionPanel().RecordingPath().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("user-data/recordings")));
    window->receptionPanel().Switch()->click();

    // A folder that cannot be made: said, and reception goes on.
    WriteFile("blocker", {1});
    Open("RECORD_PATH=" + Path("blocker/passes").toStdString() + "\r\n");
    window->receptionPanel().Switch()->click();
    EXPECT_TRUE(window->StatusText().startsWith("Not recording: cannot create " + Path("blocker/passes")))
        << window->StatusText().toStdString();
    EXPECT_EQ(link->state(), link::ByteLink::State::Open);
}

TEST_F(WindowTest, TncSettingsApplyAtOnceAndAreSavedKeepingEveryOtherLine) {
    const char* conf = "# our station\r\nIMAGE_PATH=/srv/shots/\r\nSERIAL_PORT=/dev/ttyUSB0\r\nSCREENSHOT=YES\r\n";
    Open(conf);
    window->receptionPanel().Switch()->click();
    link::LinkSettings tcp;
    tcp.kind = link::LinkSettings::Kind::KissTcp;
    tcp.serialPort = QStringLiteral("/dev/ttyUSB0");
    tcp.tcp = {QStringLiteral("::1"), 8001};
    // The chosen settings are applied by TncSettings while reception is running. The link switches
    // at once and the switch stays on.
    chosenTnc = tcp;
    window->TncSettings();
    // The new link at once, reception going on over it.
    EXPECT_EQ(linkSettings.kind, link::LinkSettings::Kind::KissTcp);
    EXPECT_EQ(link->state(), link::ByteLink::State::Open);
    EXPECT_TRUE(window->receptionPanel().Switch()->isChecked());
    std::ifstream in(Path("conf.ini").toStdString(), std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), {}};
    // The saved file is the original text byte for byte, followed by the new KISS_TCP line with
    // the IPv6 host in brackets and a LINK line, all CRLF-ended.
    EXPECT_EQ(saved, std::string(conf) + "KISS_TCP=[::1]:8001\r\nLINK=KISS_TCP\r\n");
    EXPECT_TRUE(window->StatusText().contains("saved")) << window->StatusText().toStdString();

    // Back to the serial port: LINK says so, and read so at the next start.
    link::LinkSettings serial = tcp;
    serial.kind = link::LinkSettings::Kind::Serial;
    chosenTnc = serial;
    window->TncSettings();
    // Reopening reads the saved LINK line back as the serial link, with its port.
    Open();
    EXPECT_EQ(linkSettings.kind, link::LinkSettings::Kind::Serial);
    EXPECT_EQ(linkSettings.serialPort, "/dev/ttyUSB0");
}

TEST_F(WindowTest, TncSettingsThatCannotBeSavedHoldForTheRun) {
    // A folder where conf.ini should be makes saving fail. The settings still apply for the run,
    // and the status says why.
    ASSERT_TRUE(QDir(Path("")).mkdir("conf.ini"));  // a folder where conf.ini would go
    Open();
    link::LinkSettings tcp;
    tcp.kind = link::LinkSettings::Kind::KissTcp;
    tcp.tcp = {QStringLiteral("127.0.0.1"), 8001};
    chosenTnc = tcp;
    window->TncSettings();
    EXPECT_EQ(linkSettings.kind, link::LinkSettings::Kind::KissTcp);
    EXPECT_TRUE(window->StatusText().startsWith("TNC settings hold for this run but were not saved: "))
        << window->StatusText().toStdString();
}

TEST_F(WindowTest, LiveFramesAreSharedWithTheTimeOfTheirLastByte) {
    // The test server answers Ok to every request and keeps what it receives.
    kestrel::test::HttpServer server([](size_t) { return kestrel::test::HttpServer::Answer::Ok; });
    const std::string conf = "KISS_TCP=127.0.0.1:8001\r\nRECORD=NO\r\nSIDS_URL=" + server.Url() +
                             "\r\nNORAD_ID=99999\r\nCALLSIGN=DL1ABC\r\nLATITUDE=52.52\r\nLONGITUDE=13.405\r\n";
    Open(conf);
    ReceptionPanel& reception = window->receptionPanel();
    ASSERT_NE(reception.Sharing(), nullptr) << window->StatusText().toStdString();
    EXPECT_FALSE(reception.SharingIndicator()->isHidden());
    std::vector<uint8_t> stream;
    for (const auto& image : Frames(3, 8)) gen::AppendKiss(stream, image);
    reception.Switch()->click();
    // The clock is set before delivery, so each frame is stamped with the time its last byte
    // arrived. The request shows the milliseconds as .123 and the colons encoded as %3A.
    clockMs = 1797111005123;
    link->Deliver(stream);
    // Sending runs in the event loop, after the bytes have been decoded.
    EXPECT_EQ(window->decoder().FrameCount, 3);
    QElapsedTimer clock;
    clock.start();
    while (reception.Sharing()->Delivered() < 3 && clock.elapsed() < 5000) QCoreApplication::processEvents();
    const auto taken = server.Taken();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_NE(taken[0].find("noradID=99999&source=DL1ABC&timestamp=2026-12-12T21%3A30%3A05.123Z&frame="),
              std::string::npos);
    EXPECT_EQ(reception.SharingIndicator()->text(), "shared 3, waiting 0");
}

TEST_F(WindowTest, IncompleteStationDataSharesNothingAndSaysWhy) {
    // Every sharing key is given except the call sign. Sharing stays off, the indicator is hidden
    // and the status names the missing key.
    Open("SIDS_URL=https://db.satnogs.org/api/telemetry/\r\nNORAD_ID=99999\r\nLATITUDE=52\r\nLONGITUDE=13\r\n");
    EXPECT_EQ(window->receptionPanel().Sharing(), nullptr);
    EXPECT_TRUE(window->receptionPanel().SharingIndicator()->isHidden());
    EXPECT_EQ(window->StatusText(), "Frames are not shared: the station's call sign is missing");
    // Completed in the TNC settings, it shares at once and is saved.
    chosenTnc = linkSettings;
    // The full station chosen in the dialog turns sharing on at once and writes a CALLSIGN line
    // into conf.ini.
    chosenStation = StationFields{QStringLiteral("https://db.satnogs.org/api/telemetry/"), QStringLiteral("99999"),
                                  QStringLiteral("DL1ABC"), QStringLiteral("52"), QStringLiteral("13")};
    window->TncSettings();
    EXPECT_NE(window->receptionPanel().Sharing(), nullptr);
    std::ifstream in(Path("conf.ini").toStdString(), std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(saved.find("\r\nCALLSIGN=DL1ABC\r\n"), std::string::npos) << saved;
}

// CALLSIGN alone names the archive's station: no sharing is asked for, so no
// sharing key is checked, and the title names the station.
TEST_F(WindowTest, ACallSignAloneAsksForNoSharing) {
    Open("CALLSIGN=DL1ABC\r\n");
    EXPECT_EQ(window->receptionPanel().Sharing(), nullptr);
    EXPECT_FALSE(window->StatusText().contains("not shared")) << window->StatusText().toStdString();
    EXPECT_EQ(window->windowTitle(), "Kestrel Telemetry Decoder  (DL1ABC)");

    // With only a call sign, the dialog's OK is enabled and Choice returns it. Typing a server
    // address makes every station key required, so OK disables and Choice is empty.
    TncSettingsDialog dialog(TncChoice{linkSettings, StationFields{{}, {}, QStringLiteral("DL1ABC"), {}, {}}});
    const auto ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_TRUE(ok->isEnabled());
    ASSERT_TRUE(dialog.Choice());
    EXPECT_EQ(dialog.Choice()->station.callsign, "DL1ABC");
    // A server address asks for sharing: then every key counts.
    dialog.Servers()->setText("https://db.satnogs.org/api/telemetry/");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog.Choice());

    // Chosen in the dialog, the station names the window too.
    chosenTnc = linkSettings;
    // A station chosen through TncSettings renames the window and brings no sharing complaint.
    chosenStation = StationFields{{}, {}, QStringLiteral("OK1XYZ"), {}, {}};
    window->TncSettings();
    EXPECT_EQ(window->windowTitle(), "Kestrel Telemetry Decoder  (OK1XYZ)");
    EXPECT_FALSE(window->StatusText().contains("not shared")) << window->StatusText().toStdString();
}

}  // namespace
}  // namespace kestrel::ui::test
