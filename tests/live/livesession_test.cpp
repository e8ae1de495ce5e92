// The end of a live run, once for the window and the command line: an empty
// recording of ours goes whatever ended the run, a file that holds something
// stays, teardown reports nothing yet ends the run whole, and a lost line drops
// or keeps the tail as the owner chose. A fake link and a fake clock drive it.
#include "livesession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakelink.h"
#include "framebuilder.h"
#include "kissfile.h"
#include "serialdeframer.h"
#include "serialframes.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;
using live::LiveSession;
using test::FakeLink;

constexpr int64_t kStart = 1797111000000;  // 2026-12-12 21:30:00 UTC

struct Fixture {
    explicit Fixture(Framing framing, QString openFailure = {}) {
        settings.kind = framing == Framing::Kiss ? link::LinkSettings::Kind::KissTcp : link::LinkSettings::Kind::Serial;
        session = std::make_unique<LiveSession>(
            decoder,
            [this, openFailure](const link::LinkSettings&) {
                auto made = std::make_unique<FakeLink>();
                made->openFailure = openFailure;
                fake = made.get();
                return made;
            },
            settings, [this] { return now; });
        QObject::connect(session.get(), &LiveSession::BytesReceived, [this](bool) { ++signals_; });
        QObject::connect(session.get(), &LiveSession::FramesDecoded, [this] { ++signals_; ++framesDecoded; });
        QObject::connect(session.get(), &LiveSession::LinkChanged, [this] { ++signals_; });
        QObject::connect(session.get(), &LiveSession::Lost, [this] { ++signals_; });
        QObject::connect(session.get(), &LiveSession::RecordingProblem, [this] { ++signals_; });
        QObject::connect(session.get(), &LiveSession::Ticked, [this] { ++signals_; });
    }
    void Deliver(const Bytes& bytes) {
        now += 100;
        fake->Deliver(bytes);
    }

    Decoder decoder;
    link::LinkSettings settings;
    int64_t now = kStart;
    FakeLink* fake = nullptr;
    std::unique_ptr<LiveSession> session;
    int signals_ = 0;
    int framesDecoded = 0;
};

Bytes Kiss(uint16_t sequence) {
    return test::KissFile({test::FrameBuilder(sequence).Packet(171, 500, test::Hex("FF 38 1C E8")).Padding().Build()});
}

Bytes Serial(uint16_t sequence) { return test::SerialFrame(sequence, 171, 500, test::Hex("FF 38 1C E8")); }

uintmax_t SizeOf(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// However the run ends without a byte received, the empty file it made is gone;
// with bytes, the recording stays whole.
TEST(LiveSession, AnEmptyRecordingOfOursIsRemovedWhateverEndedTheRun) {
    enum class End { Stopped, NeverOpened, Destroyed, NeverStarted, LostThenStopped };
    for (const End end : {End::Stopped, End::NeverOpened, End::Destroyed, End::NeverStarted, End::LostThenStopped}) {
        for (const bool received : {false, true}) {
            if (received && (end == End::NeverOpened || end == End::NeverStarted)) continue;
            const test::TempFolder folder;
            const std::string path = (folder / "run.kss").string();
            Fixture run(Framing::Kiss, end == End::NeverOpened ? QStringLiteral("no such port") : QString());
            std::string why;
            ASSERT_TRUE(run.session->RecordTo(path, why)) << why;
            ASSERT_TRUE(std::filesystem::exists(path));
            if (end != End::NeverStarted) {
                run.session->Start();
                EXPECT_EQ(run.session->RecordingPath(), QString::fromStdString(path));
                if (received) run.Deliver(Kiss(1));
                if (end == End::LostThenStopped) run.fake->Lose(QStringLiteral("gone"));
                if (end != End::Destroyed) run.session->Stop();
            }
            run.session.reset();
            const int index = static_cast<int>(end);
            EXPECT_EQ(std::filesystem::exists(path), received) << index;
            // The frame after its type-9 time frame: FEND, 09, eight time bytes (the
            // FEND that ends it opens the frame).
            if (received) {
                EXPECT_EQ(SizeOf(path), Kiss(1).size() + 10) << index;
            }
        }
    }
}

// Removing is for files we left empty: one that something else wrote into stays.
TEST(LiveSession, AFileThatHoldsSomethingIsNeverRemoved) {
    const test::TempFolder folder;
    const std::string path = (folder / "run.bin").string();
    Fixture run(Framing::Serial);
    std::string why;
    ASSERT_TRUE(run.session->RecordTo(path, why)) << why;
    std::ofstream(path, std::ios::app) << "someone else's";
    run.session->Start();
    run.session->Stop();
    EXPECT_EQ(SizeOf(path), 14u);

    // A file that exists already is not taken as a recording.
    Fixture again(Framing::Serial);
    EXPECT_FALSE(again.session->RecordTo(path, why));
    EXPECT_EQ(SizeOf(path), 14u);
}

// The window's recordings are named for each run's start in their folder; a run
// that received nothing leaves nothing there.
TEST(LiveSession, EachRunIsRecordedUnderItsStartTime) {
    const test::TempFolder folder;
    Fixture run(Framing::Kiss);
    run.session->RecordInto(QString::fromStdString((folder / "recordings").string()));
    run.session->Start();
    EXPECT_EQ(run.session->RecordingPath(),
              QString::fromStdString((folder / "recordings/20261212-213000.kss").string()));
    run.Deliver(Kiss(1));
    run.session->Stop();
    run.now += 60000;
    run.session->Start();  // nothing received
    run.session->Stop();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "recordings"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"20261212-213000.kss"});
}

// Closing the window or ending the program mid-frame: the unended frame is still
// decoded and recorded, and not one signal reaches whoever listened.
TEST(LiveSession, TeardownEndsTheRunWholeAndReportsNothing) {
    const test::TempFolder folder;
    const std::string path = (folder / "run.bin").string();
    Fixture run(Framing::Serial);
    std::string why;
    ASSERT_TRUE(run.session->RecordTo(path, why));
    run.session->Start();
    EXPECT_TRUE(run.session->EverConnected());
    const Bytes frame = Serial(1);  // no separator after it
    run.Deliver(frame);
    EXPECT_EQ(run.decoder.FrameCount, 0);
    const int before = run.signals_;
    run.session.reset();
    EXPECT_EQ(run.signals_, before);
    EXPECT_EQ(run.decoder.FrameCount, 1);
    EXPECT_EQ(SizeOf(path), frame.size());
}

// A lost line drops a KISS frame it cut off, from the decoder and from the
// recording, as a TNC that comes back starts afresh; where the line's end ends the
// run (a recorded stream at its end), Stop writes the held bytes as they came.
TEST(LiveSession, ALostLineDropsTheCutFrameUnlessItEndsTheRun) {
    for (const bool lostEndsRun : {false, true}) {
        const test::TempFolder folder;
        const std::string path = (folder / "run.kss").string();
        Fixture run(Framing::Kiss);
        std::string why;
        ASSERT_TRUE(run.session->RecordTo(path, why));
        run.session->SetLostEndsRun(lostEndsRun);
        run.session->Start();
        Bytes cut = Kiss(1);
        cut.pop_back();  // the closing FEND never came
        run.Deliver(cut);
        run.fake->Lose(QStringLiteral("connection reset"));
        run.session->Stop();
        EXPECT_EQ(run.decoder.FrameCount, 0) << lostEndsRun;
        // Dropped, the recording keeps only the FEND that opened the frame.
        EXPECT_EQ(SizeOf(path), lostEndsRun ? cut.size() : 1u) << lostEndsRun;
    }
}

// A serial frame with no separator after it is whole after a whole quiet second,
// and the link's own watch runs only while the run is on.
TEST(LiveSession, TheTickEndsAQuietLinesFrame) {
    Fixture run(Framing::Serial);
    run.session->Tick();  // off: nothing to do
    EXPECT_EQ(run.framesDecoded, 0);
    run.session->Start();
    run.Deliver(Serial(2));
    run.session->Tick();  // bytes came since the tick before
    EXPECT_EQ(run.framesDecoded, 0);
    run.session->Tick();
    EXPECT_EQ(run.framesDecoded, 1);
    EXPECT_EQ(run.decoder.FrameCount, 1);
    EXPECT_EQ(run.session->reception().BytesThisReception(), Serial(2).size());
}

// A TNC that never answered: the run knows it was never connected.
TEST(LiveSession, ALinkThatNeverOpenedWasNeverConnected) {
    Fixture run(Framing::Kiss, QStringLiteral("refused"));
    run.session->Start();
    EXPECT_FALSE(run.session->EverConnected());
    EXPECT_EQ(run.session->Link().state(), link::ByteLink::State::Failed);
    run.session->Stop();
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
