// The receiver over files and raw streams: the frames with the sample their
// last bit arrived at, their times by the one rule (a given start, a SatNOGS
// file name, or none), the level and failure counts a link reads, a stream that
// ends inside a sample, and refusals of rates the modem cannot use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "audioreceiver.h"
#include "audiosource.h"
#include "modemfixtures.h"
#include "soundfile.h"
#include "tempfolder.h"

namespace kestrel::modem {
namespace {

using Bytes = std::vector<uint8_t>;

// Each case is traced as the clock's time plus the samples from the clock's sample to this one,
// converted to milliseconds and rounded to the nearest. For example, {96000, 5000} at sample 48000
// and 48000 Hz is 48000 samples, one second, before the clock, so 5000 − 1000 = 4000. With no
// clock there is no time.
TEST(TimeOfSample, TheClockPlusTheSamplesBetween) {
    struct Case {
        std::optional<SampleClock> clock;
        uint64_t sample;
        int rate;
        std::optional<int64_t> ms;
    } cases[] = {
        {SampleClock{0, 1'000'000}, 48000, 48000, 1'001'000},
        {SampleClock{0, 1'000'000}, 0, 48000, 1'000'000},
        {SampleClock{96000, 5000}, 48000, 48000, 4000},  // before the clock's sample
        {SampleClock{0, 0}, 11025, 22050, 500},
        {SampleClock{0, 0}, 1, 8000, 0},  // an eighth of a millisecond rounds down
        {SampleClock{0, 0}, 5, 8000, 1},  // five eighths round up
        {std::nullopt, 48000, 48000, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeOfSample(c.clock, c.sample, c.rate), c.ms) << c.sample << "/" << c.rate;
}

class AudioInputs : public ::testing::Test {
protected:
    // Writes the audio as a sound file under the fixture's folder and returns its full path for
    // the receiver to open.
    std::string WriteWav(const std::string& name, const std::vector<int16_t>& audio, int rate) const {
        const std::string path = (folder_ / name).string();
        WriteSoundFile(path, audio, rate);
        return path;
    }
    test::TempFolder folder_;
};

// Pumps until the receiver reports Ended or Failed, collecting the frames after each pump so none
// are held back. The loop stops after 100000 pumps, so a receiver that never ends cannot hang the
// test. The final status is returned through last.
std::vector<HeardFrame> PumpToEnd(AudioReceiver& receiver, ReceiverStatus& last) {
    std::vector<HeardFrame> frames;
    for (int i = 0; i < 100000; ++i) {
        last = receiver.Pump(1000);
        for (auto& f : receiver.TakeFrames()) frames.push_back(std::move(f));
        if (last == ReceiverStatus::Ended || last == ReceiverStatus::Failed) break;
    }
    return frames;
}

TEST_F(AudioInputs, FileFramesAreDatedFromTheirStart) {
    const auto sent = KestrelFrames(2, 8);
    const auto audio = ModulateFrames(sent, Modem::Afsk1200, 22050);
    const std::string plain = WriteWav("pass.wav", audio, 22050);
    const std::string satnogs = WriteWav("satnogs_77_2026-01-02T03-04-05.ogg", audio, 22050);
    // The expected start comes from the same parser the receiver uses, so the name's time is not
    // written out twice.
    const int64_t satnogsStart = *SatnogsStartTime("satnogs_77_2026-01-02T03-04-05.ogg");
    const int64_t given = 1'700'000'000'000;
    struct Case {
        std::string path;
        std::optional<int64_t> start;
        std::optional<int64_t> dated;  // the start the frames are dated from
    } cases[] = {
        {plain, std::nullopt, std::nullopt},
        {plain, given, given},
        {satnogs, given, given},  // a start given wins over the name
    };
    for (const Case& c : cases) {
        std::string error;
        auto receiver = AudioReceiver::OpenFile(c.path, Modem::Afsk1200, c.start, error);
        ASSERT_NE(receiver, nullptr) << error;
        // A file that has not been pumped yet has read nothing of its length.
        EXPECT_EQ(receiver->Progress(), 0.0);
        ReceiverStatus last{};
        const auto frames = PumpToEnd(*receiver, last);
        EXPECT_EQ(last, ReceiverStatus::Ended);
        EXPECT_EQ(receiver->Progress(), 1.0);
        ASSERT_EQ(frames.size(), sent.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].bytes, sent[i]);
            // With no start, the frames carry no time. Otherwise the expected time is the start
            // plus the frame's end sample at 22050 Hz; for example, end sample 22050 gives start +
            // 1000 ms.
            EXPECT_EQ(frames[i].timeMs, TimeOfSample(c.dated ? std::optional(SampleClock{0, *c.dated}) : std::nullopt,
                                                     frames[i].endSample, 22050));
        }
        // Pumping again after the end keeps reporting Ended rather than failing.
        EXPECT_EQ(receiver->Pump(1000), ReceiverStatus::Ended);
    }
    // A SatNOGS name alone dates the frames; the second frame ends later.
    std::string error;
    auto receiver = AudioReceiver::OpenFile(satnogs, Modem::Afsk1200, std::nullopt, error);
    ASSERT_NE(receiver, nullptr) << error;
    ReceiverStatus last{};
    const auto frames = PumpToEnd(*receiver, last);
    ASSERT_EQ(frames.size(), 2u);
    // For example, a frame ending at sample 44100 is dated satnogsStart + 2000 ms.
    EXPECT_EQ(frames[0].timeMs, satnogsStart + std::llround(static_cast<double>(frames[0].endSample) * 1000 / 22050));
    EXPECT_GT(*frames[1].timeMs, *frames[0].timeMs);
}

TEST_F(AudioInputs, TheLevelAndFailuresALinkReads) {
    const auto sent = KestrelFrames(1, 2);
    // The 0.25 amplitude is what the peak level below is expected to show.
    std::vector<int16_t> audio = ModulateFrames(sent, Modem::Afsk1200, 48000, 0.25);
    // The receiver counts this copy as a failure but does not deliver it, so one frame and one FCS
    // failure are expected.
    AppendFrameFailingFcs(audio, sent[0], 48000);  // a second copy that fails its FCS
    // 4800 samples are a tenth of a second of silence at 48000 Hz after the last frame.
    audio.resize(audio.size() + 4800, 0);
    std::string error;
    auto receiver = AudioReceiver::OpenFile(WriteWav("level.wav", audio, 48000), Modem::Afsk1200, std::nullopt, error);
    ASSERT_NE(receiver, nullptr) << error;
    ReceiverStatus last{};
    const auto frames = PumpToEnd(*receiver, last);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(receiver->FcsFailures(), 1u);
    // A file is read only when pumped, so nothing can overrun.
    EXPECT_EQ(receiver->Overruns(), 0u);
    const AudioLevel level = receiver->Level();
    EXPECT_NEAR(level.peak, 0.25, 0.01);
    EXPECT_EQ(level.verdict, LevelVerdict::Good);
}

TEST_F(AudioInputs, RawStreamFromAPipe) {
    const auto sent = KestrelFrames(2, 6);
    const auto audio = ModulateFrames(sent, Modem::G3ruh9600, 24000);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::thread writer([&] {
        // In odd-sized pieces, so that samples split between reads, and an odd
        // byte at the very end.
        const auto* bytes = reinterpret_cast<const uint8_t*>(audio.data());
        // Two bytes per 16-bit sample.
        const size_t total = audio.size() * 2;
        for (size_t at = 0; at < total;) {
            // 1001 is odd, so every other piece ends halfway through a sample and the receiver has
            // to join the halves across reads.
            const size_t n = std::min<size_t>(1001, total - at);
            const ssize_t put = ::write(pipe[1], bytes + at, n);
            if (put <= 0) break;
            at += static_cast<size_t>(put);
        }
        const uint8_t odd = 0x55;
        // The trailing single byte is less than a sample, so SamplesHeard must still equal
        // audio.size().
        [[maybe_unused]] const auto put = ::write(pipe[1], &odd, 1);
        ::close(pipe[1]);
    });
    std::string error;
    // 24000 Hz, with the stream's first sample dated at 1'000'000 ms.
    auto receiver = AudioReceiver::OpenRaw(pipe[0], 24000, Modem::G3ruh9600, 1'000'000, error);
    ASSERT_NE(receiver, nullptr) << error;
    ReceiverStatus last{};
    const auto frames = PumpToEnd(*receiver, last);
    // The writer closes its end, and that is what lets the pumping above end, so the join cannot
    // wait forever.
    writer.join();
    ::close(pipe[0]);
    EXPECT_EQ(last, ReceiverStatus::Ended);
    EXPECT_EQ(receiver->SamplesHeard(), audio.size());
    // A stream has no known length, so there is no progress to report.
    EXPECT_EQ(receiver->Progress(), std::nullopt);
    ASSERT_EQ(frames.size(), sent.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].bytes, sent[i]);
        // For example, a frame ending at sample 24000 is dated 1'001'000 ms.
        EXPECT_EQ(frames[i].timeMs, 1'000'000 + std::llround(static_cast<double>(frames[i].endSample) * 1000 / 24000));
    }
}

TEST_F(AudioInputs, AWaitingStreamWakes) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::string error;
    auto receiver = AudioReceiver::OpenRaw(pipe[0], 48000, Modem::Afsk1200, std::nullopt, error);
    ASSERT_NE(receiver, nullptr) << error;
    // The pipe is empty but its write end is still open, so there is nothing to read and nothing
    // has ended.
    EXPECT_EQ(receiver->Pump(0), ReceiverStatus::Waiting);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        receiver->Wake();
    });
    // Wake from the other thread cuts this long wait short after about 50 ms. The status is still
    // Waiting because no data came.
    EXPECT_EQ(receiver->Pump(1000 * 1000), ReceiverStatus::Waiting);  // without Wake, past the test's limit
    waker.join();
    ::close(pipe[1]);
    // With the write end closed, the reader sees end of stream.
    EXPECT_EQ(receiver->Pump(1000), ReceiverStatus::Ended);
    ::close(pipe[0]);
}

TEST_F(AudioInputs, RatesTheModemCannotUseAreRefused) {
    const std::string slow = WriteWav("slow.wav", std::vector<int16_t>(16000, 0), 16000);
    std::string error;
    // 16000 Hz is under the 19200 Hz the G3RUH modem needs, and the error names the file, the rate
    // and the modem.
    EXPECT_EQ(AudioReceiver::OpenFile(slow, Modem::G3ruh9600, std::nullopt, error), nullptr);
    EXPECT_EQ(error, slow + ": sample rate 16000 Hz is below the 19200 Hz that g3ruh9600 needs");
    // The same file is accepted for AFSK 1200, whose floor is 8000 Hz.
    EXPECT_NE(AudioReceiver::OpenFile(slow, Modem::Afsk1200, std::nullopt, error), nullptr);
    // Descriptor 0 is passed only because the rate alone is under test here.
    EXPECT_EQ(AudioReceiver::OpenRaw(0, 7999, Modem::Afsk1200, std::nullopt, error), nullptr);
    EXPECT_EQ(error, "raw audio: sample rate 7999 Hz is below the 8000 Hz that afsk1200 needs");
    EXPECT_EQ(AudioReceiver::OpenRaw(0, kMaximumSampleRate + 1, Modem::Afsk1200, std::nullopt, error), nullptr);
    EXPECT_EQ(error, "raw audio: sample rate 384001 Hz is above 384000 Hz");
    // A missing file reports the system's own error text.
    EXPECT_EQ(AudioReceiver::OpenFile((folder_ / "none.wav").string(), Modem::Afsk1200, std::nullopt, error), nullptr);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrel::modem
