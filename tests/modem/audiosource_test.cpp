// The sample sources: audio files of every kind libsndfile reads (the first
// channel, any rate), the clear refusals of files that hold no audio, raw 16-bit
// samples from a stream, and the start time in a SatNOGS file name.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "afsk.h"
#include "audiosource.h"
#include "demodulator.h"

namespace kestrel::modem {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each test gets its own folder, named by process id and test name, so concurrent runs and tests
// do not share files. TearDown removes it with everything in it.
class AudioFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kestrel-modem-test-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    void WriteBytes(const std::string& path, const Bytes& bytes) const {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    fs::path folder_;
};

// Reads a whole file through AudioFile and demodulates it as AFSK 1200.
std::vector<Bytes> DemodulateFile(const std::string& path, int expectedRate) {
    std::string error;
    auto file = AudioFile::Open(path, error);
    EXPECT_NE(file, nullptr) << error;
    if (!file) return {};
    EXPECT_EQ(file->SampleRate(), expectedRate);
    Demodulator demodulator(Modem::Afsk1200, file->SampleRate());
    std::vector<float> chunk;
    int64_t total = 0;
    // Read fills chunk with up to 3000 samples. It returns false on an error and leaves chunk
    // empty at the end of the file; either stops the loop.
    while (file->Read(chunk, 3000, error) && !chunk.empty()) {
        total += static_cast<int64_t>(chunk.size());
        demodulator.Push(std::span<const float>(chunk));
    }
    // The samples read must add up to the file's frame count, so each time step of the first
    // channel is read exactly once.
    EXPECT_EQ(total, file->Frames());
    // Finish lets the demodulator deliver a frame whose end came in the last chunk.
    demodulator.Finish();
    std::vector<Bytes> frames;
    for (const auto& f : demodulator.TakeFrames()) frames.push_back(f.bytes);
    return frames;
}

TEST_F(AudioFiles, EveryKindCarriesTheFramesOnItsFirstChannel) {
    // AX.25 UI frames from QZ7KLM to CQ.
    const Bytes header = {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0xE0, 0xA2, 0xB4, 0x6E, 0x96, 0x98, 0x9A, 0x61, 0x03, 0xF0};
    std::vector<Bytes> frames = {header, header};
    // The first frame gets 60 payload bytes.
    frames[0].resize(frames[0].size() + 60, 0x5A);
    // The second frame's payload holds the HDLC flag byte and a run of ones, which only bit
    // stuffing keeps from ending or aborting the frame.
    frames[1].insert(frames[1].end(), {0x7E, 0xFF, 0x00, 0xC0, 0x11, 0x22, 0x33});
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
    } cases[] = {
        {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2},
        {"pass.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1},
        {"pass.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1},
        {"satnogs_123_2026-01-02T03-04-05.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 11025, 1},
    };
    // A fixed seed makes the noise channel the same on every run.
    std::mt19937 random(9);
    std::uniform_int_distribution<int> loud(-30000, 30000);
    for (const Case& c : cases) {
        afsk::Options options;
        options.sampleRate = c.rate;
        options.preambleMs = 200;
        options.gapMs = 100;
        std::vector<int16_t> audio;
        for (const Bytes& frame : frames) {
            const auto samples = afsk::ModulateFrame(frame, options);
            audio.insert(audio.end(), samples.begin(), samples.end());
        }
        // The second channel holds loud noise the demodulator must not hear.
        std::vector<int16_t> interleaved;
        for (int16_t s : audio) {
            interleaved.push_back(s);
            // In stereo, each audio sample is followed by a noise sample for the second channel.
            if (c.channels == 2) interleaved.push_back(static_cast<int16_t>(loud(random)));
        }
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = c.channels;
        info.format = c.format;
        const std::string path = Path(c.name);
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        // sf_strerror(nullptr) reports why the last sf_open failed.
        ASSERT_NE(out, nullptr) << c.name << ": " << sf_strerror(nullptr);
        // sf_writef_short counts frames, one sample per channel, so audio.size() is right for both
        // mono and stereo.
        sf_writef_short(out, interleaved.data(), static_cast<sf_count_t>(audio.size()));
        sf_close(out);
        // Every format and rate must yield both frames, byte for byte, at the file's own rate.
        EXPECT_EQ(DemodulateFile(path, c.rate), frames) << c.name;
    }
}

TEST_F(AudioFiles, FilesWithoutAudioAreRefusedClearly) {
    WriteBytes(Path("empty.wav"), {});
    WriteBytes(Path("notes.wav"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'r', 'a', 'd', 'i', 'o', '\n'});
    // A header that declares zero samples.
    const auto header = afsk::WavHeader(48000, 0);
    WriteBytes(Path("nothing.wav"), Bytes(header.begin(), header.end()));
    std::vector<uint8_t> slow;
    // A 4000 Hz header followed by 200 zero bytes, so the rate check is the only thing that can
    // refuse it.
    const auto slowHeader = afsk::WavHeader(4000, 100);
    slow.assign(slowHeader.begin(), slowHeader.end());
    slow.resize(slow.size() + 200, 0);
    WriteBytes(Path("slow.wav"), slow);
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {Path("empty.wav"), "the file is empty"},
        {Path("notes.wav"), "not an audio file"},
        {Path("nothing.wav"), "holds no audio samples"},
        {Path("slow.wav"), "sample rate 4000 Hz is below 8000 Hz"},
        {Path("missing.wav"), "No such file"},
        {folder_.string(), "is a folder"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(AudioFile::Open(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // rfind from position 0 matches only at the start, so the message must begin with the
        // path.
        EXPECT_EQ(error.rfind(c.path, 0), 0u) << error;  // it names the file
    }
}

TEST(RawSampleReader, SignedLittleEndianPairs) {
    const Bytes bytes = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x34};  // an odd byte at the end
    const std::vector<int16_t> expected = {1, -1, -32768, 32767};
    // Chunks of 1 and 3 samples split the stream unevenly, while 100 reads it all at once; each
    // must give the same samples.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{100}}) {
        Bytes copy = bytes;
        // The copy is needed because fmemopen takes a writable buffer and bytes is const.
        std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
        ASSERT_NE(stream, nullptr);
        RawSampleReader reader(stream);
        std::vector<int16_t> all, part;
        while (reader.Read(part, chunk) && !part.empty()) all.insert(all.end(), part.begin(), part.end());
        EXPECT_EQ(all, expected) << chunk;
        // Reading at the end is not an error: it returns true with no samples.
        EXPECT_TRUE(reader.Read(part, chunk));  // still at the end
        EXPECT_TRUE(part.empty());
        std::fclose(stream);
    }
}

TEST(SatnogsStartTime, FromTheObservationFileName) {
    struct Case {
        const char* name;
        std::optional<int64_t> ms;
    } cases[] = {
        {"satnogs_1234567_2026-01-02T03-04-05.ogg", 1767323045000},
        {"/home/station/passes/satnogs_9_2000-01-01T00-00-00.ogg", 946684800000},
        {"satnogs_9_2024-02-29T23-59-59.ogg", 1709251199000},  // a leap day
        {"satnogs_9_2023-02-29T12-00-00.ogg", std::nullopt},   // no leap day that year
        {"satnogs_9_2026-13-01T00-00-00.ogg", std::nullopt},
        {"satnogs_9_2026-01-01T24-00-00.ogg", std::nullopt},
        {"satnogs_9_2026-01-01T00-60-00.ogg", std::nullopt},
        {"satnogs__2026-01-01T00-00-00.ogg", std::nullopt},     // no id
        {"satnogs_x9_2026-01-01T00-00-00.ogg", std::nullopt},   // not a number
        {"satnogs_9_2026-01-01 00-00-00.ogg", std::nullopt},
        {"satnogs_9_2026-01-01T00:00:00.ogg", std::nullopt},
        {"satnogs_9_2026-01-01T00-00-00.wav", std::nullopt},
        {"satnogs_9_2026-01-01T00-00-00.ogg.part", std::nullopt},
        {"pass_9_2026-01-01T00-00-00.ogg", std::nullopt},
        {"satnogs_9_2026-01-01T00-00-0.ogg", std::nullopt},
        {"satnogs_2026-01-01T00-00-00.ogg", std::nullopt},
        {"/satnogs_9_2026-01-01T00-00-00.ogg/other.ogg", std::nullopt},
    };
    // The name's time is taken as UTC in milliseconds since the Unix epoch; for example,
    // 2000-01-01T00-00-00 gives 946684800000. An impossible date or time, a missing or non-numeric
    // id, other separators, another extension or suffix, another prefix, or a short field all give
    // no time. Only the last path component is read, so a SatNOGS folder name does not count.
    for (const Case& c : cases) EXPECT_EQ(SatnogsStartTime(c.name), c.ms) << c.name;
}

}  // namespace
}  // namespace kestrel::modem
