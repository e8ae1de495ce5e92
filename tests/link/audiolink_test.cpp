// The audio link: frames demodulated on its worker thread arrive on the link's
// thread as a KISS TNC would send them, each dated by its samples (or not at
// all), from an audio file, a pipe and the tests' loopback sound card; the end
// of the audio, a vanished device and audio refused at opening, each said
// plainly; Close while the worker waits for samples.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "afsk.h"
#include "audiolink.h"
#include "audiosource.h"
#include "links.h"
#include "linksettings.h"
#include "loopbackradio.h"
#include "modemfixtures.h"
#include "soundfile.h"
#include "tempfolder.h"
#include "waitfor.h"

namespace kestrel::link {
namespace {

using Bytes = std::vector<uint8_t>;
using modem::Modem;

// Records what a link delivers: each dated delivery's bytes and optional time, the count of Lost
// signals, and any undated BytesArrived, which these tests expect never to come.
struct Heard {
    std::vector<QByteArray> frames;
    std::vector<std::optional<qint64>> times;
    int lost = 0;
    int plainBytes = 0;  // deliveries without a date: there must be none
    void Watch(ByteLink& link) {
        QObject::connect(&link, &ByteLink::DatedBytesArrived, [this](const QByteArray& b, std::optional<qint64> ms) {
            frames.push_back(b);
            times.push_back(ms);
        });
        QObject::connect(&link, &ByteLink::BytesArrived, [this](const QByteArray&) { ++plainBytes; });
        QObject::connect(&link, &ByteLink::Lost, [this] { ++lost; });
    }
};

// Turns demodulated frames into the deliveries expected from the link, each wrapped as one KISS
// data frame.
std::vector<QByteArray> AsKiss(const std::vector<Bytes>& frames) {
    std::vector<QByteArray> out;
    for (const Bytes& f : frames) out.push_back(KissDataFrame(f));
    return out;
}

std::string WriteAudio(const test::TempFolder& folder, const std::string& name, const std::vector<int16_t>& audio,
                       int rate) {
    const std::string path = (folder / name).string();
    modem::WriteSoundFile(path, audio, rate);
    return path;
}

// KISS framing puts C0 at both ends and a 00 command byte first, and escapes C0 and DB inside the
// frame as DB DC and DB DD; an empty frame still gets its command byte.
TEST(AudioLink, AFrameGoesOnAsAKissDataFrame) {
    struct Case {
        Bytes frame;
        QByteArray kiss;
    } cases[] = {
        {{0x82, 0x01}, QByteArray::fromHex("c0008201c0")},
        {{0xC0, 0xDB, 0x00}, QByteArray::fromHex("c000dbdcdbdd00c0")},
        {{}, QByteArray::fromHex("c000c0")},
    };
    for (const Case& c : cases) EXPECT_EQ(KissDataFrame(c.frame), c.kiss) << c.kiss.toHex().toStdString();
}

TEST(AudioLink, FileFramesArriveDatedByTheirSamplesThenTheEnd) {
    test::TempFolder folder;
    const auto sent = modem::KestrelFrames(3, 5);
    std::vector<int16_t> audio = modem::ModulateFrames(sent, Modem::Afsk1200, 22050);
    // One more frame whose FCS fails: it is not delivered but is counted in fcsFailures.
    modem::AppendFrameFailingFcs(audio, sent[0], 22050);
    // 2205 zero samples add a tenth of a second of silence at 22050 Hz after the last frame.
    audio.resize(audio.size() + 2205, 0);
    const double seconds = static_cast<double>(audio.size()) / 22050;
    const std::string plain = WriteAudio(folder, "pass.wav", audio, 22050);
    const std::string satnogs = WriteAudio(folder, "satnogs_77_2026-01-02T03-04-05.ogg", audio, 22050);
    const int64_t given = 1'700'000'000'000;
    struct Case {
        std::string path;
        std::optional<int64_t> start;
        std::optional<int64_t> dated;  // the start the frames are dated from
    } cases[] = {
        {plain, std::nullopt, std::nullopt},
        {plain, given, given},
        {satnogs, std::nullopt, modem::SatnogsStartTime(satnogs)},
    };
    // With no start the frames arrive undated, a given start dates them from it, and a start read
    // from a SatNOGS-style file name dates them from that.
    for (const Case& c : cases) {
        AudioInput input;
        input.kind = AudioInput::Kind::File;
        input.path = c.path;
        input.startMs = c.start;
        AudioLink link(input);
        EXPECT_EQ(input.Address(), c.path);
        Heard heard;
        heard.Watch(link);
        link.Open();
        ASSERT_EQ(link.state(), ByteLink::State::Open) << link.StateText().toStdString();
        // The state text names the path, the modem and the file's sample rate.
        EXPECT_EQ(link.StateText(), QString::fromStdString("Demodulating " + c.path + " (AFSK 1200, 22050 Hz)"));
        // The end of the file is reported through Lost, so once it arrives every frame has been
        // demodulated.
        ASSERT_TRUE(test::WaitFor([&] { return heard.lost > 0; }));
        EXPECT_EQ(heard.frames, AsKiss(sent)) << c.path;
        EXPECT_EQ(heard.plainBytes, 0);
        for (size_t i = 0; i < heard.times.size(); ++i) {
            ASSERT_EQ(heard.times[i].has_value(), c.dated.has_value());
            if (!c.dated) continue;
            // Each date lies strictly inside the audio's span from the start, and the dates rise
            // frame by frame.
            EXPECT_GT(*heard.times[i], *c.dated);
            EXPECT_LT(*heard.times[i], *c.dated + std::llround(seconds * 1000));
            if (i > 0) {
                EXPECT_GT(*heard.times[i], *heard.times[i - 1]);
            }
        }
        // The end of a file is no failure of the link's: no reason, said once.
        EXPECT_EQ(link.state(), ByteLink::State::Failed);
        EXPECT_EQ(link.StateText(), QString::fromStdString(c.path + ": end of audio"));
        EXPECT_TRUE(link.Reason().isEmpty());
        const AudioStatus status = link.Status();
        EXPECT_EQ(status.framesHeard, sent.size());
        EXPECT_EQ(status.fcsFailures, 1u);
        // A progress of 1.0 means the whole file was read.
        EXPECT_EQ(status.progress, 1.0);
        EXPECT_EQ(status.level.verdict, modem::LevelVerdict::Good);
        // Handling any queued events shows that Lost came once and not again after the end.
        QCoreApplication::processEvents();
        EXPECT_EQ(heard.lost, 1);
    }
}

TEST(AudioLink, AudioThatCannotBeReadIsRefusedAtOpening) {
    test::TempFolder folder;
    // Three files open but hold no usable audio: an empty one, plain text, and a bare WAV header
    // with nothing after it.
    const std::string empty = folder.Write("empty.wav", "");
    const std::string text = folder.Write("notes.wav", "These are notes, not audio.\n");
    const auto header = afsk::WavHeader(48000, 0);
    const std::string silent = folder.Write("silent.wav", std::string(header.begin(), header.end()));
    test::LoopbackRadio radio(folder.Path());
    radio.Configure("");
    const auto file = [](const std::string& path) {
        AudioInput input;
        input.kind = AudioInput::Kind::File;
        input.path = path;
        return input;
    };
    AudioInput device;
    device.device = "nosuch";
    AudioInput raw;
    raw.kind = AudioInput::Kind::Raw;
    raw.sampleRate = 4000;
    struct Case {
        AudioInput input;
        std::string says;
    } cases[] = {
        {file(empty), empty + ": the file is empty"},
        {file(text), text + ": not an audio file that can be read"},
        {file(silent), silent + ": the file holds no audio samples"},
        {file((folder / "none.wav").string()), "No such file or directory"},
        {device, "Cannot open the sound device \"nosuch\": no such device"},
        {raw, "Raw audio: sample rate 4000 Hz is below the 8000 Hz"},
    };
    // Messages are checked with contains, so they may carry more text, and every refusal gives a
    // Reason.
    for (const Case& c : cases) {
        AudioLink link(c.input);
        Heard heard;
        heard.Watch(link);
        link.Open();
        EXPECT_EQ(link.state(), ByteLink::State::Failed);
        EXPECT_TRUE(link.StateText().contains(QString::fromStdString(c.says))) << link.StateText().toStdString();
        EXPECT_FALSE(link.Reason().isEmpty());
        QCoreApplication::processEvents();
        EXPECT_EQ(heard.lost, 0);  // never open, so never lost
    }
}

// The read end of a pipe serves as raw audio: 16-bit samples at 8000 Hz, dated from startMs.
TEST(AudioLink, ARawStreamAndACloseWhileItWaits) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 18);  // room for a frame that is never read
    AudioInput input;
    input.kind = AudioInput::Kind::Raw;
    input.fd = fds[0];
    input.sampleRate = 8000;
    input.startMs = 1'000'000;
    EXPECT_EQ(input.Address(), "fd:" + std::to_string(fds[0]));
    AudioLink link(input);
    Heard heard;
    heard.Watch(link);
    link.Open();
    ASSERT_EQ(link.state(), ByteLink::State::Open) << link.StateText().toStdString();
    const auto sent = modem::KestrelFrames(2, 9);
    const auto audio = modem::ModulateFrames({sent[0]}, Modem::Afsk1200, 8000);
    // Samples are 16-bit, so each takes two bytes in the pipe.
    ASSERT_EQ(::write(fds[1], audio.data(), audio.size() * 2), static_cast<ssize_t>(audio.size() * 2));
    ASSERT_TRUE(test::WaitFor([&] { return !heard.frames.empty(); }));
    EXPECT_EQ(heard.frames, AsKiss({sent[0]}));
    ASSERT_TRUE(heard.times[0].has_value());
    EXPECT_GT(*heard.times[0], 1'000'000);

    // The worker waits for samples that do not come: Close ends the wait, and
    // nothing of the stream arrives after it.
    link.Close();
    // Close leaves the link Off, not Failed, and gives no Lost.
    EXPECT_EQ(link.state(), ByteLink::State::Off);
    const auto more = modem::ModulateFrames({sent[1]}, Modem::Afsk1200, 8000);
    // Written after Close, this second frame fits the enlarged pipe without a reader. Neither it
    // nor the end of stream from closing the write end may bring a delivery or a Lost.
    ASSERT_EQ(::write(fds[1], more.data(), more.size() * 2), static_cast<ssize_t>(more.size() * 2));
    ::close(fds[1]);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.frames.size(), 1u);
    EXPECT_EQ(heard.lost, 0);
    ::close(fds[0]);
}

TEST(AudioLink, SoundCardFramesDatedByTheClockThenTheDeviceVanishes) {
    test::TempFolder folder;
    test::LoopbackRadio radio(folder.Path());
    const auto sent = modem::KestrelFrames(2, 4);
    // 4800 zero samples are a tenth of a second of silence at 48000 Hz before the frames.
    std::vector<int16_t> audio(4800, 0);
    const auto frames = modem::ModulateFrames(sent, Modem::Afsk1200, 48000);
    audio.insert(audio.end(), frames.begin(), frames.end());
    radio.Play(audio);  // at a sound card's pace: a busy machine keeps up
    LinkSettings settings;
    settings.kind = LinkSettings::Kind::Audio;
    settings.audioDevice = QStringLiteral("radio");
    // An audio link defaults to KISS framing, which matches how it delivers frames.
    EXPECT_EQ(settings.framing(), Framing::Kiss);
    // MakeLink builds an AudioLink from the settings, addressed as alsa: followed by the device
    // name.
    const std::unique_ptr<ByteLink> link = MakeLink(settings);
    auto* audioLink = dynamic_cast<AudioLink*>(link.get());
    ASSERT_NE(audioLink, nullptr);
    EXPECT_EQ(audioLink->Input().Address(), "alsa:radio");
    Heard heard;
    heard.Watch(*link);
    const int64_t opened = modem::SystemClockMs();
    link->Open();
    ASSERT_EQ(link->state(), ByteLink::State::Open) << link->StateText().toStdString();
    EXPECT_EQ(link->StateText(), "Listening to the sound device \"radio\" (AFSK 1200, 48000 Hz)");
    // The loopback device goes away after playing, which Lost reports; up to 20000 ms are allowed
    // because the audio plays at real-time pace.
    ASSERT_TRUE(test::WaitFor([&] { return heard.lost > 0; }, 20000));
    EXPECT_EQ(heard.frames, AsKiss(sent));
    for (const auto& t : heard.times) {
        ASSERT_TRUE(t.has_value());
        // Sound card frames are dated by the system clock, allowing for a second before the link
        // opened.
        EXPECT_GE(*t, opened - 1000);
        EXPECT_LE(*t, modem::SystemClockMs());
    }
    EXPECT_EQ(link->state(), ByteLink::State::Failed);
    const QString gone = "the sound device \"radio\" is gone (unplugged, or its sound server stopped)";
    EXPECT_EQ(link->Reason(), gone);
    // The state text is the reason with its first letter capitalised.
    EXPECT_EQ(link->StateText(), "T" + gone.mid(1));
    EXPECT_EQ(heard.lost, 1);
}

}  // namespace
}  // namespace kestrel::link
