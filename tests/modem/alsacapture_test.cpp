// Sound cards through ALSA, each test with an ALSA configuration of its own
// (ALSA_CONFIG_PATH in its temporary folder) and no kernel module:
//  - ALSA's file plugin reading a raw file of kestrel-afsk samples carries the
//    whole path device -> samples -> demodulator -> frames, unpaced;
//  - the tests' loopback plugin (loopbackpcm.cpp) is a sound card with a clock,
//    a buffer that overruns and a FIFO the test writes into; when the writer
//    goes, the device is gone, as an unplugged USB card;
//  - the file plugin copying its samples to /dev/full fails mid-run.
// Also the refusals at opening, Wake, and the list of devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "alsacapture.h"
#include "audioreceiver.h"
#include "loopbackradio.h"
#include "modemfixtures.h"
#include "tempfolder.h"

namespace kestrel::modem {
namespace {

using Bytes = std::vector<uint8_t>;

class SoundCards : public ::testing::Test {
protected:
    void Configure(const std::string& devices) { radio_.Configure(devices); }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    void LoopbackRadio(const std::vector<int16_t>& samples, const std::string& settings) {
        radio_.Play(samples, settings);
    }

    // Opens the device "radio" at the rate asked for (0: its own).
    std::unique_ptr<AudioReceiver> OpenRadio(Modem modem, int rate = 0, int bufferMs = 500) {
        std::string error;
        CaptureOptions options;
        options.device = "radio";
        options.sampleRate = rate;
        options.bufferMs = bufferMs;
        auto receiver = AudioReceiver::OpenDevice(options, modem, error);
        EXPECT_NE(receiver, nullptr) << error;
        return receiver;
    }

    test::TempFolder folder_;
    test::LoopbackRadio radio_{folder_.Path()};
};

struct Pumped {
    std::vector<HeardFrame> frames;
    ReceiverStatus last = ReceiverStatus::Waiting;
    size_t pumps = 0;
};

// Pumps until the receiver is over or has heard `samples` samples.
Pumped PumpAll(AudioReceiver& receiver, uint64_t samples = UINT64_MAX) {
    Pumped p;
    while (p.last != ReceiverStatus::Ended && p.last != ReceiverStatus::Failed && receiver.SamplesHeard() < samples &&
           p.pumps < 100000) {
        p.last = receiver.Pump(2000);
        ++p.pumps;
        for (auto& f : receiver.TakeFrames()) p.frames.push_back(std::move(f));
    }
    return p;
}

std::vector<Bytes> BytesOf(const std::vector<HeardFrame>& frames) {
    std::vector<Bytes> out;
    for (const auto& f : frames) out.push_back(f.bytes);
    return out;
}

TEST_F(SoundCards, FilePluginCarriesFramesFromDeviceToDemodulator) {
    struct Case {
        Modem modem;
        int rate;
        size_t frames;
    } cases[] = {{Modem::Afsk1200, 22050, 3}, {Modem::G3ruh9600, 48000, 10}};
    for (const Case& c : cases) {
        const auto sent = KestrelFrames(c.frames, 3);
        const auto audio = ModulateFrames(sent, c.modem, c.rate);
        const std::string raw = Path("audio.raw");
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 2));
        Configure("pcm.radio { type file slave.pcm { type null } file \"/dev/null\" infile \"" + raw +
                  "\" format \"raw\" }\n");
        const int64_t opened = SystemClockMs();
        auto receiver = OpenRadio(c.modem, c.rate);
        ASSERT_NE(receiver, nullptr);
        EXPECT_EQ(receiver->SampleRate(), c.rate);
        // The file plugin has no clock and repeats its last samples after the
        // file: read exactly the file.
        const Pumped p = PumpAll(*receiver, audio.size());
        EXPECT_EQ(BytesOf(p.frames), sent) << ModemName(c.modem);
        EXPECT_EQ(receiver->FcsFailures(), 0u);
        for (const auto& f : p.frames) {
            ASSERT_TRUE(f.timeMs.has_value());
            EXPECT_GE(*f.timeMs, opened - 1000);  // dated by the clock at capture
            EXPECT_LE(*f.timeMs, SystemClockMs());
        }
    }
}

TEST_F(SoundCards, LiveDeviceDatesFramesAndReportsItsDisappearance) {
    // Two short AX.25 UI frames from QZ7KLM to CQ.
    Bytes frame = {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0xE0, 0xA2, 0xB4, 0x6E, 0x96, 0x98, 0x9A, 0x61, 0x03, 0xF0};
    std::vector<Bytes> sent = {frame, frame};
    sent[0].push_back(0x01);
    sent[1].push_back(0x02);
    std::vector<int16_t> audio(4800, 0);  // 0.1 s of silence first
    const auto frames = ModulateFrames(sent, Modem::Afsk1200, 48000);
    audio.insert(audio.end(), frames.begin(), frames.end());
    LoopbackRadio(audio, "");
    const int64_t before = SystemClockMs();
    auto receiver = OpenRadio(Modem::Afsk1200);
    const int64_t after = SystemClockMs();
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->SampleRate(), 48000);  // the device's rate nearest 48 kHz

    const Pumped p = PumpAll(*receiver);
    EXPECT_EQ(p.last, ReceiverStatus::Failed);
    EXPECT_EQ(receiver->Error(), "the sound device \"radio\" is gone (unplugged, or its sound server stopped)");
    EXPECT_EQ(BytesOf(p.frames), sent);
    EXPECT_EQ(receiver->Overruns(), 0u);
    EXPECT_GE(receiver->SamplesHeard(), audio.size() - 2 * 960);  // all but the last periods
    // Each frame is dated when its last bit reached the device: the capture
    // started at the open, and the device's clock is the wall clock.
    for (const auto& f : p.frames) {
        ASSERT_TRUE(f.timeMs.has_value());
        const int64_t played = static_cast<int64_t>(f.endSample) * 1000 / 48000;
        EXPECT_GE(*f.timeMs, before + played - 100);
        EXPECT_LE(*f.timeMs, after + played + 100);
    }
    // Over is over: no busy loop of failures.
    EXPECT_EQ(receiver->Pump(2000), ReceiverStatus::Failed);
}

TEST_F(SoundCards, ADeviceFailingMidRunIsAnError) {
    // ALSA's file plugin fails its reads once its copy of the samples cannot be
    // written (to /dev/full).
    const std::string raw = Path("audio.raw");
    const std::vector<int16_t> audio(48000, 0);
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 2));
    Configure("pcm.radio { type file slave.pcm { type null } file \"/dev/full\" infile \"" + raw +
              "\" format \"raw\" }\n");
    auto receiver = OpenRadio(Modem::Afsk1200, 48000);
    ASSERT_NE(receiver, nullptr);
    const Pumped p = PumpAll(*receiver);
    EXPECT_EQ(p.last, ReceiverStatus::Failed);
    EXPECT_LE(p.pumps, 3u);
    EXPECT_EQ(receiver->Error(), "the sound device \"radio\" failed: Input/output error");
}

TEST_F(SoundCards, AnOverrunIsCountedAndCaptureGoesOn) {
    const auto sent = KestrelFrames(1, 9);
    std::vector<int16_t> audio(48000, 0);  // a second of silence, then a frame
    const auto frame = ModulateFrames(sent, Modem::Afsk1200, 48000);
    audio.insert(audio.end(), frame.begin(), frame.end());
    LoopbackRadio(audio, "speed 4");
    auto receiver = OpenRadio(Modem::Afsk1200, 0, 100);
    ASSERT_NE(receiver, nullptr);
    // The reader falls behind by far more than the buffer (100 ms of the
    // device's time is 25 ms here).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const Pumped p = PumpAll(*receiver);
    EXPECT_GE(receiver->Overruns(), 1u);
    EXPECT_EQ(p.last, ReceiverStatus::Failed);  // at the end of the FIFO, not before
    EXPECT_EQ(BytesOf(p.frames), sent);
}

TEST_F(SoundCards, G3ruhAtTheDevicesOnlyRate) {
    const auto sent = KestrelFrames(10, 4);
    LoopbackRadio(ModulateFrames(sent, Modem::G3ruh9600, 44100), "speed 4 rate 44100");
    auto receiver = OpenRadio(Modem::G3ruh9600);
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->SampleRate(), 44100);
    EXPECT_EQ(BytesOf(PumpAll(*receiver).frames), sent);
}

TEST_F(SoundCards, WakeEndsAWaitAtOnce) {
    LoopbackRadio(std::vector<int16_t>(480, 0), "speed 0.0001");  // a period every few minutes
    auto receiver = OpenRadio(Modem::Afsk1200);
    ASSERT_NE(receiver, nullptr);
    std::atomic<bool> waiting{false};
    std::thread waker([&] {
        while (!waiting) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        receiver->Wake();
    });
    waiting = true;
    // Without Wake this waits past the test's time limit.
    EXPECT_EQ(receiver->Pump(1000 * 1000), ReceiverStatus::Waiting);
    waker.join();
    receiver.reset();  // closes the FIFO: the writer ends
}

TEST_F(SoundCards, DevicesThatCannotServeAreRefusedClearly) {
    const std::string raw = Path("audio.raw");
    std::ofstream(raw) << "sound";
    const std::string fifo = Path("slow.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Configure("pcm.missing { type file slave.pcm { type null } file \"/dev/null\" infile \"" + Path("none.raw") +
              "\" }\n"
              "pcm.narrow { type file slave.pcm { type null } file \"/dev/null\" infile \"" + raw +
              "\" format \"raw\" }\n"
              "pcm.slow { type kestrel_loopback fifo \"" + fifo + "\" rate 8000 }\n");
    // The loopback opens its FIFO only with a writer there: the test is one.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    struct Case {
        const char* device;
        int rate;
        Modem modem;
        const char* says;
    } cases[] = {
        {"nosuch", 0, Modem::Afsk1200, "cannot open the sound device \"nosuch\": no such device"},
        {"missing", 0, Modem::Afsk1200, "cannot open the sound device \"missing\""},
        {"narrow", 4000, Modem::Afsk1200, "a sample rate of 4000 Hz is below the 8000 Hz the modem needs"},
        {"slow", 48000, Modem::Afsk1200, "the sound device \"slow\" cannot capture at 48000 Hz (it offers 8000 to 8000 Hz)"},
        {"slow", 0, Modem::G3ruh9600, "the sound device \"slow\" captures at 8000 Hz, below the 19200 Hz the modem needs"},
    };
    for (const Case& c : cases) {
        std::string error;
        CaptureOptions options;
        options.device = c.device;
        options.sampleRate = c.rate;
        EXPECT_EQ(AudioReceiver::OpenDevice(options, c.modem, error), nullptr) << c.device;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    ::close(writer);
}

TEST_F(SoundCards, TheListNamesDevicesThatCapture) {
    Configure("pcm.!default { type null hint { show on description \"The desk's sound input\" } }\n"
              "pcm.null { type null hint { show on description \"Discard all samples\" } }\n"
              "pcm.radio { type null hint { show on description \"Radio receiver\" } }\n"
              "pcm.unlisted { type null }\n");
    const std::vector<CaptureDevice> devices = ListCaptureDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].name, "default");
    EXPECT_EQ(devices[0].description, "The desk's sound input");
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "default"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "null"), 0);  // it only makes silence
    EXPECT_EQ(std::count(names.begin(), names.end(), "unlisted"), 0);
    const auto radio = std::find(names.begin(), names.end(), "radio");
    ASSERT_NE(radio, names.end());
    EXPECT_EQ(devices[static_cast<size_t>(radio - names.begin())].description, "Radio receiver");

    // Without any configured description "default" still says what it is.
    Configure("pcm.!default { type null }\n");
    const auto plain = ListCaptureDevices();
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain[0].name, "default");
    EXPECT_FALSE(plain[0].description.empty());
}

}  // namespace
}  // namespace kestrel::modem
