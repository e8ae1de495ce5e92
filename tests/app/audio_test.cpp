// kestrel-decode over a radio's audio: the options and what they refuse; an
// audio file decoded, dated and recorded so that the recording replays as the
// run decoded; raw samples on standard input; audio that cannot be read; the
// tests' loopback sound card until it disappears; the list of devices.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "afsk.h"
#include "batch.h"
#include "kiss.h"
#include "kissfile.h"
#include "logtext.h"
#include "loopbackradio.h"
#include "modemfixtures.h"
#include "request.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

// Parsing alone, without running: each accepted set yields a Request, and each refused set yields
// an Answer with the usage status and the exact message.
TEST(AudioOptions, WhatTheyTakeAndRefuse) {
    const auto parsed = ParseRequest({"--audio", "-", "--rate", "48000", "--modem", "g3ruh9600", "--audio-start",
                                      "2026-06-01T12:00:00Z", "--record", "r.kss", "--duration", "5", "--counts"});
    ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << std::get<Answer>(parsed).text;
    const Request& request = std::get<Request>(parsed);
    EXPECT_EQ(request.audio, "-");
    EXPECT_EQ(request.audioRate, 48000);
    EXPECT_EQ(request.modem, "g3ruh9600");
    // The --audio-start time, parsed to milliseconds since the epoch.
    EXPECT_EQ(request.audioStartMs, 1'780'315'200'000);
    EXPECT_TRUE(request.Live());
    const auto device = ParseRequest({"--audio-device", "plughw:CARD=Loopback,DEV=1", "--packet-log"});
    ASSERT_TRUE(std::holds_alternative<Request>(device));
    // --modem left out falls back to afsk1200.
    EXPECT_EQ(std::get<Request>(device).modem, "afsk1200");  // the default
    EXPECT_TRUE(std::holds_alternative<Request>(ParseRequest({"--list-audio-devices"})));

    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--audio", "-"}, "--audio - needs --rate N (samples a second)"},
        {{"--audio", "-", "--rate", "8000.5"}, "--rate needs whole samples a second, up to 384000, not 8000.5"},
        {{"--audio", "pass.wav", "--rate", "8000"}, "--rate goes with --audio -"},
        {{"--audio-device", "default", "--rate", "8000"}, "--rate goes with --audio -"},
        {{"--modem", "afsk1200", "pass.kss"}, "--modem goes with --audio or --audio-device"},
        {{"--audio", "pass.wav", "--modem", "bpsk1200"}, "--modem needs afsk1200 or g3ruh9600"},
        {{"--audio-device", "default", "--audio-start", "2026-06-01"}, "--audio-start goes with --audio"},
        {{"--audio", "pass.wav", "--audio-start", "2026-02-30"},
         "--audio-start needs a time such as 2026-06-01T12:00:00Z, not 2026-02-30"},
        {{"--audio", "pass.wav", "--kiss-tcp", "127.0.0.1:8001"},
         "--serial, --kiss-tcp, --audio and --audio-device exclude each other"},
        {{"--audio", "pass.wav", "--audio-device", "default"},
         "--serial, --kiss-tcp, --audio and --audio-device exclude each other"},
        {{"--audio", "pass.wav", "more.wav"}, "--audio takes one FILE"},
        {{"--audio-device", "default", "pass.kss"}, "--audio-device takes no FILE"},
        {{"--audio-device"}, "--audio-device needs a device name (see --list-audio-devices)"},
        {{"--list-audio-devices", "--counts"}, "--list-audio-devices takes no other option"},
        {{"--record", "r.kss", "pass.kss"}, "--record goes with --serial, --kiss-tcp, --audio or --audio-device"},
    };
    // Each refusal is the message followed by the --help hint, with the usage exit status.
    for (const Case& c : cases) {
        const auto answer = ParseRequest(c.args);
        ASSERT_TRUE(std::holds_alternative<Answer>(answer)) << c.says;
        EXPECT_EQ(std::get<Answer>(answer).status, kExitUsage);
        EXPECT_EQ(std::get<Answer>(answer).text,
                  "kestrel-decode: " + c.says + "\nTry 'kestrel-decode --help' for more information.\n");
    }
}

class AudioRuns : public ::testing::Test {
protected:
    // kestrel-gen frames and their AFSK 1200 audio, with a copy of the first that
    // fails its FCS.
    void SetUp() override {
        // Three frames modulated at 22050 Hz, then a copy of the first with a bad FCS.
        sent = modem::KestrelFrames(3, 21);
        audio = modem::ModulateFrames(sent, modem::Modem::Afsk1200, 22050);
        modem::AppendFrameFailingFcs(audio, sent[0], 22050);
        // 2205 zero samples, 0.1 s at 22050 Hz, of silence after the last frame.
        audio.resize(audio.size() + 2205, 0);
    }
    // A WAV file of the samples: the header for the rate and count, then each sample
    // little-endian.
    std::string Wav(const std::string& name, const std::vector<int16_t>& samples, int rate = 22050) const {
        std::vector<uint8_t> bytes;
        const auto header = afsk::WavHeader(rate, samples.size());
        bytes.assign(header.begin(), header.end());
        afsk::AppendLittleEndian(bytes, samples);
        return folder.Write(name, bytes);
    }
    // Clears both streams first, so each check sees only this run's output.
    int Run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return RunBatch(args, out, err);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The frame log the recording decodes to as a KISS log.
    static std::string Replayed(const std::string& recording) {
        Decoder replay;
        EXPECT_TRUE(DecodeKissFile(replay, recording).ok);
        return test::FrameLogText(replay.frameLog);
    }

    test::TempFolder folder;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int16_t> audio;
    std::ostringstream out, err;
};

TEST_F(AudioRuns, AFileDecodesDatedAndItsRecordingReplaysAsTheRunDecoded) {
    const std::string wav = Wav("pass.wav", audio);
    struct Case {
        std::vector<std::string> start;
        size_t timeFrames;  // type-9 frames in the recording
    } cases[] = {{{"--audio-start", "2026-06-01 12:00"}, 3}, {{}, 0}};
    // One run with a start time, whose recording should hold a time frame before each of the three
    // frames, and one without, which should hold none.
    for (const Case& c : cases) {
        const std::string recording = (folder / ("run" + std::to_string(c.timeFrames) + ".kss")).string();
        std::vector<std::string> args = {"--audio", wav, "--frame-log", "--record", recording};
        args.insert(args.end(), c.start.begin(), c.start.end());
        ASSERT_EQ(Run(args), kExitOk) << err.str();
        const std::string log = out.str();
        // Three lines: the copy failing its FCS is counted but never logged.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
        // Replaying the recording must give exactly the log the live run printed.
        EXPECT_EQ(Replayed(recording), log);
        // A frame's time goes before it when known, none otherwise.
        const std::string bytes = Read(recording);
        size_t times = 0;
        // Counts each occurrence of the two bytes that open a time frame, searching again one byte
        // after each match.
        for (size_t at = bytes.find("\xC0\x09"); at != std::string::npos; at = bytes.find("\xC0\x09", at + 1)) ++times;
        EXPECT_EQ(times, c.timeFrames);
    }
    // The first frame's time: the start plus the samples to its end.
    const std::string recording = (folder / "run3.kss").string();
    const std::string bytes = Read(recording);
    ASSERT_GE(bytes.size(), 11u);
    int64_t ms = 0;
    // Bytes 2 to 9 of the first time frame, read big-endian as milliseconds. This is also why the
    // recording must start with that frame.
    for (size_t i = 2; i < 10; ++i) ms = ms * 256 + static_cast<uint8_t>(bytes[i]);
    EXPECT_GT(ms, 1'780'315'200'000);
    // Upper bound: the start plus the whole audio's length, N samples × 1000 / 22050 ms. For
    // example, 22050 samples give 1000 ms more.
    EXPECT_LT(ms, 1'780'315'200'000 + static_cast<int64_t>(audio.size()) * 1000 / 22050);

    // The summary says what was heard.
    ASSERT_EQ(Run({"--audio", wav}), kExitOk) << err.str();
    // The summary reports three frames heard and one failing its FCS.
    EXPECT_TRUE(out.str().starts_with("Audio: " + wav + " (afsk1200)\nFrames heard: 3\nFrames failing their FCS: 1\n"))
        << out.str();
}

TEST_F(AudioRuns, RawSamplesOnStandardInput) {
    // The raw file is the same samples, two bytes each, in the machine's byte order.
    const std::string raw = folder.Write(
        "pass.raw", std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size() * 2));
    const int file = ::open(raw.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    // Standard input is pointed at the file for the run, then the saved descriptor is restored and
    // both are closed.
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(file, STDIN_FILENO);
    const int status = Run({"--audio", "-", "--rate", "22050", "--counts"});
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(file);
    ASSERT_EQ(status, kExitOk) << err.str();
    EXPECT_FALSE(out.str().empty());
    // The same audio at a rate G3RUH 9600 cannot use is refused before reading.
    EXPECT_EQ(Run({"--audio", "-", "--rate", "8000", "--modem", "g3ruh9600"}), kExitFileError);
    EXPECT_EQ(err.str(), "kestrel-decode: raw audio: sample rate 8000 Hz is below the 19200 Hz that g3ruh9600 needs\n");
}

// Each unreadable case fails with the file-error status, prints nothing on standard output, and
// names the path in its message.
TEST_F(AudioRuns, AudioThatCannotBeReadEndsWithStatusOne) {
    const std::string empty = folder.Write("empty.wav", "");
    const std::string text = folder.Write("notes.wav", "These are notes.\n");
    const std::string silent = Wav("silent.wav", {});
    const std::string missing = (folder / "missing.wav").string();
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {empty, empty + ": the file is empty"},
        {text, text + ": not an audio file that can be read"},
        {silent, silent + ": the file holds no audio samples"},
        {missing, missing + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        const std::string recording = (folder / "never.kss").string();
        EXPECT_EQ(Run({"--audio", c.path, "--record", recording, "--counts"}), kExitFileError) << c.path;
        EXPECT_TRUE(err.str().starts_with("kestrel-decode: " + c.says)) << err.str();
        EXPECT_EQ(out.str(), "");
        // A failed open must not leave an empty recording behind.
        EXPECT_FALSE(std::filesystem::exists(recording));  // no empty recording left
    }
}

// The loopback card's stream ends after the played samples, which reads as the device
// disappearing. The run then fails, but what it decoded until then is logged and recorded.
TEST_F(AudioRuns, ASoundCardUntilItDisappearsOrTheDurationIsOver) {
    test::LoopbackRadio radio(folder.Path());
    // 4800 zero samples, 0.1 s at 48000 Hz, of silence before the frames.
    std::vector<int16_t> played(4800, 0);
    const auto sound = modem::ModulateFrames(sent, modem::Modem::Afsk1200, 48000);
    played.insert(played.end(), sound.begin(), sound.end());
    radio.Play(played);  // at a sound card's pace: a busy machine keeps up
    const std::string recording = (folder / "live.kss").string();
    EXPECT_EQ(Run({"--audio-device", "radio", "--frame-log", "--record", recording}), kExitFileError);
    EXPECT_EQ(err.str(),
              "kestrel-decode: the sound device \"radio\" is gone (unplugged, or its sound server stopped)\n");
    const std::string log = out.str();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_EQ(Replayed(recording), log);

    // The duration ends a run while the card still sounds: no failure.
    std::filesystem::create_directory(folder / "second");
    test::LoopbackRadio second(folder / "second");
    // Thirty seconds of silence, so the 0.3 s duration ends the run long before the card stops.
    second.Play(std::vector<int16_t>(48000 * 30, 0));
    EXPECT_EQ(Run({"--audio-device", "radio", "--duration", "0.3"}), kExitOk) << err.str();
    EXPECT_TRUE(out.str().starts_with("Audio: alsa:radio (afsk1200)\nFrames heard: 0\n")) << out.str();

    // A device that is not there.
    EXPECT_EQ(Run({"--audio-device", "nosuch"}), kExitFileError);
    EXPECT_TRUE(err.str().starts_with("kestrel-decode: cannot open the sound device \"nosuch\"")) << err.str();
}

TEST_F(AudioRuns, TheDevicesToChooseFrom) {
    test::LoopbackRadio radio(folder.Path());
    // Adds a device named radio with a description, which the list should show.
    radio.Configure("pcm.radio { type null hint { show on description \"Radio receiver\" } }\n");
    ASSERT_EQ(Run({"--list-audio-devices"}), kExitOk) << err.str();
    // Each line is a device name, a tab and its description, with default first.
    EXPECT_TRUE(out.str().starts_with("default\t")) << out.str();
    EXPECT_NE(out.str().find("\nradio\tRadio receiver\n"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kestrel
