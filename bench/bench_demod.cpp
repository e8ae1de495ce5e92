// The demodulators side by side with Dire Wolf's: for each test file, how many of
// the frames sent kestrel-decode --audio decodes (read back from its recording),
// how many our demodulator decodes in this process (the same number, or the
// program's path loses frames) and how many Dire Wolf's atest decodes from the
// same file, and how many frames we passed that differ from every frame sent
// (which must be none). The files: Dire Wolf's own gen_packets test files
// (AFSK 1200 and G3RUH 9600, noise rising frame by frame), and kestrel-gen frames
// sent through kestrel-afsk's modulator with white noise at stepped levels, tones
// and bit rate 1 % off, and an FM receiver's de-emphasis. Then the speed of each
// demodulator on one core, in multiples of real time (the demodulator alone and
// the whole kestrel-decode run); the frames decoded at stepped audio levels over
// a sound card's noise floor (where the level meter's "too quiet" comes from);
// and the CPU that live reception from a sound card takes, through ALSA from the
// tests' loopback device at 48 kHz: the receiver alone, and kestrel-decode
// --audio-device.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "afsk.h"
#include "audiolevel.h"
#include "audioreceiver.h"
#include "audiosource.h"
#include "benchutil.h"
#include "demodulator.h"
#include "generator.h"
#include "kiss.h"

extern char** environ;

namespace fs = std::filesystem;
using kestrel::bench::Clock;
using kestrel::bench::Seconds;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kUsage =
    "usage: bench_demod [--frames N] [--seed N] [--only TEXT] [--no-atest] [--keep] [--live-seconds N]\n"
    "                   [--program PATH]\n"
    "  --frames N   kestrel-gen frames in each AFSK 1200 file (default 40;\n"
    "               G3RUH 9600 files get five times as many)\n"
    "  --seed N     seed of the frames and the noise (default 1)\n"
    "  --only TEXT  only the files whose name holds TEXT\n"
    "  --no-atest   do not run Dire Wolf's atest\n"
    "  --keep       keep the folder of test files and say where it is\n"
    "  --live-seconds N  seconds of live reception per modem (default 10; 0: none)\n"
    "  --program PATH    the kestrel-decode to run (default: the one built beside)\n";

struct Settings {
    size_t frames = 40;
    uint64_t seed = 1;
    bool atest = true;
    bool keep = false;
    std::string only;
    uint64_t liveSeconds = 10;
    std::string program = KESTREL_DECODE_PROGRAM;
};

// How a test file is made from kestrel-gen frames.
struct Case {
    std::string name;
    kestrel::modem::Modem modem;
    double snrDb = 99;  // white noise over the whole band; 99: none
    double toneOffset = 0;
    double clockOffset = 0;
    bool deemphasis = false;
};

struct Outcome {
    bool ran = true;  // false: the program failed
    size_t sent = 0;
    size_t right = 0;    // distinct frames sent that came back
    size_t differ = 0;   // frames passed that equal no frame sent
    size_t doubled = 0;  // frames passed more often than sent
    uint64_t fcsFailures = 0;
    double audioSeconds = 0;
    double cpuSeconds = 0;
};

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User and system CPU of a finished child.
double CpuOf(const rusage& usage) {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    std::vector<uint8_t> bytes;
    const auto header = kestrel::afsk::WavHeader(rate, samples.size());
    bytes.assign(header.begin(), header.end());
    kestrel::afsk::AppendLittleEndian(bytes, samples);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with an argument vector; its standard output, or nullopt when it
// could not start or failed. cpuSeconds, when given, gets the CPU time it used.
std::optional<std::string> Run(const std::vector<std::string>& args, double* cpuSeconds = nullptr) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[1 << 14];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (cpuSeconds != nullptr) *cpuSeconds = CpuOf(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// The frames Dire Wolf's atest decodes from a file ("N from FILE" at its end).
std::optional<int> Atest(const std::string& path, kestrel::modem::Modem modem) {
    const auto text = Run({"atest", "-B", modem == kestrel::modem::Modem::Afsk1200 ? "1200" : "9600", path});
    if (!text) return std::nullopt;
    const size_t at = text->rfind(" from ");
    if (at == std::string::npos) return std::nullopt;
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>((*text)[begin - 1]))) --begin;
    if (begin == at) return std::nullopt;
    return std::stoi(text->substr(begin, at - begin));
}

// The frames passed checked against those sent: how many came back, how many
// differ from every frame sent, how many came more often than sent.
void Tally(Outcome& outcome, const std::vector<Bytes>& passed, const std::vector<Bytes>& sent) {
    // How often each frame was sent and not yet heard (keyed by text: GCC 12
    // warns falsely on maps keyed by byte vectors).
    std::map<std::string, int> left;
    for (const Bytes& b : sent) ++left[std::string(b.begin(), b.end())];
    for (const Bytes& f : passed) {
        const auto it = left.find(std::string(f.begin(), f.end()));
        if (it == left.end()) ++outcome.differ;
        else if (it->second == 0) ++outcome.doubled;
        else --it->second, ++outcome.right;
    }
}

// Our demodulator over a file read as an audio file would be, frames checked
// against those sent.
Outcome Demodulate(const std::string& path, kestrel::modem::Modem modem, const std::vector<Bytes>& sent) {
    Outcome outcome;
    outcome.sent = sent.size();
    std::string error;
    auto file = kestrel::modem::AudioFile::Open(path, error);
    if (!file) {
        std::fprintf(stderr, "bench_demod: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<float> all, chunk;
    while (file->Read(chunk, 1 << 16, error) && !chunk.empty()) all.insert(all.end(), chunk.begin(), chunk.end());
    outcome.audioSeconds = static_cast<double>(all.size()) / file->SampleRate();

    const double start = CpuSeconds();
    kestrel::modem::Demodulator demodulator(modem, file->SampleRate());
    std::vector<kestrel::modem::ReceivedFrame> frames;
    for (size_t at = 0; at < all.size(); at += 4096) {  // as a sound card would hand them over
        demodulator.Push(std::span<const float>(all).subspan(at, std::min<size_t>(4096, all.size() - at)));
        for (auto& f : demodulator.TakeFrames()) frames.push_back(std::move(f));
    }
    demodulator.Finish();
    for (auto& f : demodulator.TakeFrames()) frames.push_back(std::move(f));
    outcome.cpuSeconds = CpuSeconds() - start;
    outcome.fcsFailures = demodulator.FcsFailures();
    std::vector<Bytes> passed;
    for (auto& f : frames) passed.push_back(std::move(f.bytes));
    Tally(outcome, passed, sent);
    return outcome;
}

// The data frames of a KISS recording, escapes undone; type-9 time frames left out.
std::vector<Bytes> KissDataFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> frames;
    Bytes piece;
    bool escaped = false;
    for (const char c : all) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == kestrel::FEND) {
            if (!piece.empty() && kestrel::IsKissDataFrame(piece[0])) frames.emplace_back(piece.begin() + 1, piece.end());
            piece.clear();
        } else if (escaped) {
            piece.push_back(byte == kestrel::TFEND ? kestrel::FEND : byte == kestrel::TFESC ? kestrel::FESC : byte);
        } else if (byte != kestrel::FESC) {
            piece.push_back(byte);
        }
        escaped = byte == kestrel::FESC;
    }
    return frames;
}

// kestrel-decode --audio over the file, its frames read back from its recording;
// cpuSeconds is the whole program's.
Outcome DecodeWithProgram(const Settings& settings, const std::string& path, kestrel::modem::Modem modem,
                          const std::vector<Bytes>& sent, double audioSeconds) {
    Outcome outcome;
    outcome.sent = sent.size();
    outcome.audioSeconds = audioSeconds;
    const std::string recording = path + ".kss";
    fs::remove(recording);
    const auto printed = Run({settings.program, "--audio", path, "--modem", std::string(kestrel::modem::ModemName(modem)),
                              "--record", recording},
                             &outcome.cpuSeconds);
    outcome.ran = printed.has_value();
    Tally(outcome, KissDataFrames(recording), sent);
    fs::remove(recording);
    return outcome;
}

// The frames gen_packets sends with -n 200: one test message, numbered.
std::vector<Bytes> GenPacketsFrames(int count) {
    // WB2OSZ-15>TEST, a UI frame without layer 3.
    const Bytes head = {0xa8, 0x8a, 0xa6, 0xa8, 0x40, 0x40, 0xe0, 0xae, 0x84, 0x64, 0x9e, 0xa6, 0xb4, 0xff, 0x03, 0xf0};
    std::vector<Bytes> frames;
    for (int i = 1; i <= count; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, ",The quick brown fox jumps over the lazy dog!  %04d of %04d", i, count);
        Bytes frame = head;
        frame.insert(frame.end(), text, text + std::strlen(text));
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The kestrel-gen frames of a case, modulated, with its noise and filtering.
std::vector<int16_t> MakeAudio(const Case& c, const std::vector<Bytes>& frames, int rate, uint64_t seed) {
    kestrel::afsk::Options options;
    options.modulation = c.modem == kestrel::modem::Modem::Afsk1200 ? kestrel::afsk::Modulation::Afsk1200
                                                                    : kestrel::afsk::Modulation::G3ruh9600;
    options.sampleRate = rate;
    options.toneOffset = c.toneOffset;
    options.clockOffset = c.clockOffset;
    options.gapMs = 200;
    std::vector<double> audio;
    double power = 0;
    size_t sounding = 0;
    for (const Bytes& frame : frames) {
        for (int16_t s : kestrel::afsk::ModulateFrame(frame, options)) {
            audio.push_back(s);
            if (s != 0) power += static_cast<double>(s) * s, ++sounding;
        }
    }
    const double signalRms = std::sqrt(power / static_cast<double>(std::max<size_t>(sounding, 1)));
    if (c.snrDb < 99) {
        std::mt19937_64 random(seed);
        std::normal_distribution<double> noise(0.0, signalRms / std::pow(10.0, c.snrDb / 20));
        for (double& s : audio) s += noise(random);
    }
    if (c.deemphasis) {
        // An FM receiver's de-emphasis: 6 dB an octave down from 300 Hz, the
        // level brought back up so that 1200 Hz keeps its own.
        const double a = 1 - std::exp(-2 * std::numbers::pi * 300 / rate);
        const double makeUp = std::hypot(1.0, 1200.0 / 300);
        double y = 0;
        for (double& s : audio) s = makeUp * (y += a * (s - y));
    }
    std::vector<int16_t> samples;
    samples.reserve(audio.size());
    for (double s : audio) samples.push_back(static_cast<int16_t>(std::lround(std::clamp(s, -32767.0, 32767.0))));
    return samples;
}

std::vector<Bytes> KestrelFrames(size_t count, uint64_t seed) {
    kestrel::gen::Options options;
    options.seed = seed;
    options.frames = count;
    kestrel::gen::FrameGenerator generator(options);
    std::vector<Bytes> frames;
    std::vector<uint8_t> image;
    while (generator.Next(image)) frames.emplace_back(image.begin() + 2, image.end());  // TNC and type bytes off
    return frames;
}

// One file's row: the program's frames ("ours"), the demodulator's in this
// process, atest's; what the program passed that differs or came twice; the FCS
// failures; the demodulator's and the program's speed.
void PrintRow(const std::string& name, const Outcome& program, const Outcome& o, std::optional<int> atest) {
    char atestText[16] = "-", oursText[16] = "-", programSpeed[16] = "-";
    if (atest) std::snprintf(atestText, sizeof atestText, "%d", *atest);
    if (program.ran) {
        std::snprintf(oursText, sizeof oursText, "%zu", program.right);
        std::snprintf(programSpeed, sizeof programSpeed, "%.0fx", program.audioSeconds / program.cpuSeconds);
    }
    std::string mark;
    if (atest && (!program.ran || static_cast<int>(program.right) < *atest)) mark += "  below atest";
    if (!program.ran) mark += "  kestrel-decode failed";
    else if (program.right != o.right) mark += "  program and demodulator disagree";
    std::printf("%-34s %5zu %5s %7zu %6s %7zu %7zu %8llu %7.0fx %8s%s\n", name.c_str(), o.sent, oursText, o.right,
                atestText, program.differ, program.doubled, static_cast<unsigned long long>(o.fcsFailures),
                o.audioSeconds / o.cpuSeconds, programSpeed, mark.c_str());
    std::fflush(stdout);
}

// A file decoded both ways, its row printed; the demodulator's outcome.
Outcome Compare(const Settings& settings, const std::string& name, const std::string& path,
                kestrel::modem::Modem modem, const std::vector<Bytes>& sent) {
    const Outcome o = Demodulate(path, modem, sent);
    const Outcome program = DecodeWithProgram(settings, path, modem, sent, o.audioSeconds);
    PrintRow(name, program, o, settings.atest ? Atest(path, modem) : std::nullopt);
    return o;
}

// Frames decoded as the audio level falls toward a sound card's own noise
// floor: the modulated frames at a peak level, white noise at the floor's RMS
// added, then rounded to 16 bits as the card's converter does (clipped above
// full scale). Beside each level, what the level meter reads and says.
void LevelTable(const Settings& settings, const fs::path& folder) {
    using kestrel::modem::Modem;
    const double floors[] = {-90, -80};
    std::printf("\n%-34s %8s %8s %10s %10s %10s\n", "level (peak dBFS)", "sent", "RMS dBFS", "verdict", "floor -90",
                "floor -80");
    for (Modem modem : {Modem::Afsk1200, Modem::G3ruh9600}) {
        const size_t count = modem == Modem::Afsk1200 ? settings.frames / 2 : 5 * settings.frames / 2;
        const std::vector<Bytes> frames = KestrelFrames(std::max<size_t>(count, 1), settings.seed + 100);
        kestrel::afsk::Options options;
        options.modulation = modem == Modem::Afsk1200 ? kestrel::afsk::Modulation::Afsk1200
                                                      : kestrel::afsk::Modulation::G3ruh9600;
        options.amplitude = 0.5;
        options.gapMs = 200;
        std::vector<int16_t> clean;
        for (const Bytes& frame : frames) {
            const auto samples = kestrel::afsk::ModulateFrame(frame, options);
            clean.insert(clean.end(), samples.begin(), samples.end());
        }
        for (double peakDb : {6.0, -1.0, -6.0, -20.0, -40.0, -50.0, -55.0, -60.0, -65.0, -70.0, -75.0, -80.0}) {
            const double scale = std::pow(10.0, peakDb / 20) / 0.5;
            size_t right[2] = {0, 0};
            kestrel::modem::AudioLevel level;
            for (size_t f = 0; f < 2; ++f) {
                std::mt19937_64 random(settings.seed * 7 + f);
                std::normal_distribution<double> noise(0.0, std::pow(10.0, floors[f] / 20) * 32768);
                std::vector<int16_t> samples(clean.size());
                for (size_t i = 0; i < clean.size(); ++i)
                    samples[i] = static_cast<int16_t>(
                        std::lround(std::clamp(clean[i] * scale + noise(random), -32768.0, 32767.0)));
                if (f == 0) {
                    // The meter as a view reads it: the loudest second of the audio.
                    kestrel::modem::LevelMeter meter(options.sampleRate);
                    for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(options.sampleRate)) {
                        const size_t n = std::min<size_t>(static_cast<size_t>(options.sampleRate), samples.size() - at);
                        meter.Push(std::span<const int16_t>(samples).subspan(at, n));
                        const auto now = meter.Level();
                        if (now.rms > level.rms) level = now;
                    }
                }
                const std::string path = (folder / "level.wav").string();
                WriteWav(path, samples, options.sampleRate);
                right[f] = Demodulate(path, modem, frames).right;
            }
            char name[64];
            std::snprintf(name, sizeof name, "%s at %.0f dBFS", modem == Modem::Afsk1200 ? "AFSK 1200" : "G3RUH 9600",
                          peakDb);
            std::printf("%-34s %8zu %8.1f %10s %10zu %10zu\n", name, frames.size(), 20 * std::log10(level.rms),
                        std::string(kestrel::modem::LevelVerdictText(level.verdict)).c_str(), right[0], right[1]);
            std::fflush(stdout);
        }
    }
    std::printf("(noise floor: white noise of that RMS in dB of full scale, before rounding to 16 bits; the meter "
                "says too quiet below %.0f dBFS RMS)\n",
                kestrel::modem::kTooQuietRmsDb);
}

// CPU of live reception: kestrel-gen frames played into the tests' loopback
// sound card (an ALSA plugin with a clock, fed through a FIFO), received through
// AudioReceiver as a link would, reading the level once a second (the thread's
// CPU), then by kestrel-decode --audio-device (the whole program's CPU).
void LiveCpu(const Settings& settings, const fs::path& folder) {
    using kestrel::modem::Modem;
    const std::string fifo = (folder / "live.fifo").string(), conf = (folder / "asound.conf").string();
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::printf("live: cannot make a FIFO in %s\n", folder.string().c_str());
        return;
    }
    std::ofstream(conf) << "pcm_type.kestrel_loopback { lib \"" KESTREL_ALSA_LOOPBACK "\" }\n"
                        << "pcm.loop { type kestrel_loopback fifo \"" << fifo << "\" }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    std::printf("\nlive from the loopback sound card at 48 kHz, %llu s each:\n",
                static_cast<unsigned long long>(settings.liveSeconds));
    for (Modem modem : {Modem::Afsk1200, Modem::G3ruh9600}) {
        kestrel::afsk::Options options;
        options.modulation = modem == Modem::Afsk1200 ? kestrel::afsk::Modulation::Afsk1200
                                                      : kestrel::afsk::Modulation::G3ruh9600;
        options.gapMs = 200;
        const size_t seconds = static_cast<size_t>(settings.liveSeconds);
        std::vector<int16_t> audio;
        std::vector<Bytes> sent;
        for (uint64_t seed = settings.seed; audio.size() < seconds * 48000; ++seed) {
            for (const Bytes& frame : KestrelFrames(4, seed)) {
                const auto samples = kestrel::afsk::ModulateFrame(frame, options);
                if (audio.size() + samples.size() > seconds * 48000) break;
                audio.insert(audio.end(), samples.begin(), samples.end());
                sent.push_back(frame);
            }
            audio.resize(std::max(audio.size(), std::min(audio.size() + 4800, seconds * 48000)), 0);
        }
        const char* name = modem == Modem::Afsk1200 ? "live AFSK 1200" : "live G3RUH 9600";
        // The samples go into the FIFO once the device opens it; then the device is gone.
        const auto play = [&] {
            return std::thread([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                const auto* bytes = reinterpret_cast<const char*>(audio.data());
                for (size_t left = audio.size() * 2; fd >= 0 && left > 0;) {
                    const ssize_t put = ::write(fd, bytes, left);
                    if (put <= 0) break;
                    bytes += put;
                    left -= static_cast<size_t>(put);
                }
                if (fd >= 0) ::close(fd);
            });
        };
        std::thread writer = play();
        kestrel::modem::CaptureOptions capture;
        capture.device = "loop";
        capture.sampleRate = 48000;
        std::string error;
        auto receiver = kestrel::modem::AudioReceiver::OpenDevice(capture, modem, error);
        if (!receiver) {
            std::printf("live: %s\n", error.c_str());
            writer.join();
            continue;
        }
        const auto wallStart = Clock::now();
        const double cpuStart = CpuSeconds();
        size_t heard = 0;
        auto nextLevel = wallStart;
        kestrel::modem::ReceiverStatus status{};
        do {
            status = receiver->Pump(1000);
            heard += receiver->TakeFrames().size();
            if (Clock::now() >= nextLevel) {
                (void)receiver->Level();
                nextLevel += std::chrono::seconds(1);
            }
        } while (status != kestrel::modem::ReceiverStatus::Failed && status != kestrel::modem::ReceiverStatus::Ended);
        const double cpu = CpuSeconds() - cpuStart;
        const double wall = Seconds(wallStart, Clock::now());
        writer.join();
        std::printf("%-34s %5.2f %% of one core (goal under 5 %%), %.1f s, frames %zu of %zu, overruns %llu\n", name,
                    100 * cpu / wall, wall, heard, sent.size(), static_cast<unsigned long long>(receiver->Overruns()));
        receiver.reset();
        std::fflush(stdout);

        // The whole program: kestrel-decode --audio-device with a recording,
        // until the device is gone.
        writer = play();
        const std::string recording = (folder / "live.kss").string();
        fs::remove(recording);
        const auto programStart = Clock::now();
        double programCpu = 0;
        Run({settings.program, "--audio-device", "loop", "--modem", std::string(kestrel::modem::ModemName(modem)),
             "--duration", std::to_string(seconds + 30), "--record", recording},
            &programCpu);
        const double programWall = Seconds(programStart, Clock::now());
        writer.join();
        Outcome program;
        Tally(program, KissDataFrames(recording), sent);
        std::printf("%-34s %5.2f %% of one core (goal under 5 %%), %.1f s, frames %zu of %zu (kestrel-decode "
                    "--audio-device, its start included)\n",
                    name, 100 * programCpu / programWall, programWall, program.right, sent.size());
        std::fflush(stdout);
    }
    ::unsetenv("ALSA_CONFIG_PATH");
}

bool ParseCount(const char* text, uint64_t& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        uint64_t value = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--no-atest") {
            settings.atest = false;
        } else if (arg == "--keep") {
            settings.keep = true;
        } else if (arg == "--program" && i + 1 < argc) {
            settings.program = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            settings.only = argv[++i];
        } else if (arg == "--frames" || arg == "--seed" || arg == "--live-seconds") {
            if (i + 1 >= argc || !ParseCount(argv[i + 1], value)) {
                std::fprintf(stderr, "bench_demod: %s needs a whole number\n", argv[i]);
                return 2;
            }
            ++i;
            if (arg == "--frames") {
                if (value < 1 || value > 100000) {
                    std::fprintf(stderr, "bench_demod: --frames must be 1..100000\n");
                    return 2;
                }
                settings.frames = value;
            } else if (arg == "--live-seconds") {
                if (value > 3600) {
                    std::fprintf(stderr, "bench_demod: --live-seconds must be 0..3600\n");
                    return 2;
                }
                settings.liveSeconds = value;
            } else {
                settings.seed = value;
            }
        } else {
            std::fprintf(stderr, "bench_demod: bad argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }

    const fs::path folder = fs::temp_directory_path() / ("bench_demod-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::printf("%-34s %5s %5s %7s %6s %7s %7s %8s %8s %8s\n", "file", "sent", "ours", "demod", "atest", "differ",
                "doubled", "bad FCS", "speed", "program");

    using kestrel::modem::Modem;
    double worstAfsk = 1e9, worstG3ruh = 1e9;
    auto track = [&](Modem modem, int rate, const Outcome& o) {
        if (rate != 48000) return;
        double& worst = modem == Modem::Afsk1200 ? worstAfsk : worstG3ruh;
        worst = std::min(worst, o.audioSeconds / o.cpuSeconds);
    };

    const auto chosen = [&](const std::string& name) { return name.find(settings.only) != std::string::npos; };
    // Dire Wolf's own test files.
    {
        struct GenPackets {
            std::string name;
            std::vector<std::string> args;
            Modem modem;
        } files[] = {
            {"gen_packets -n 200 (AFSK 1200)", {"-n", "200"}, Modem::Afsk1200},
            {"gen_packets -B 9600 -n 200 -r 48000", {"-B", "9600", "-n", "200", "-r", "48000"}, Modem::G3ruh9600},
        };
        for (const auto& g : files) {
            if (!chosen(g.name)) continue;
            const std::string path = (folder / (g.modem == Modem::Afsk1200 ? "gen1200.wav" : "gen9600.wav")).string();
            std::vector<std::string> args = {"gen_packets", "-o", path};
            args.insert(args.end(), g.args.begin(), g.args.end());
            if (!Run(args)) {
                std::printf("%-34s gen_packets failed or is missing (apt-get install direwolf)\n", g.name.c_str());
                continue;
            }
            Compare(settings, g.name, path, g.modem, GenPacketsFrames(200));
        }
    }

    // kestrel-gen frames through our modulator.
    std::vector<Case> cases;
    for (Modem modem : {Modem::Afsk1200, Modem::G3ruh9600}) {
        const std::string m = modem == Modem::Afsk1200 ? "AFSK 1200" : "G3RUH 9600";
        const std::vector<double> snrs =
            modem == Modem::Afsk1200 ? std::vector<double>{4, 2, 0, -2} : std::vector<double>{12, 10, 8, 6};
        cases.push_back({m + " clean", modem});
        for (double snr : snrs) cases.push_back({m + " noise, SNR " + std::to_string(static_cast<int>(snr)) + " dB", modem, snr});
        const double moderate = snrs[2];
        if (modem == Modem::Afsk1200) {
            cases.push_back({m + " tones +1 %, SNR " + std::to_string(static_cast<int>(moderate)), modem, moderate, 0.01});
            cases.push_back({m + " tones -1 %, SNR " + std::to_string(static_cast<int>(moderate)), modem, moderate, -0.01});
        }
        cases.push_back({m + " clock +1 %, SNR " + std::to_string(static_cast<int>(moderate)), modem, moderate, 0, 0.01});
        cases.push_back({m + " clock -1 %, SNR " + std::to_string(static_cast<int>(moderate)), modem, moderate, 0, -0.01});
        if (modem == Modem::Afsk1200)
            cases.push_back({m + " de-emphasis, SNR " + std::to_string(static_cast<int>(moderate)), modem, moderate, 0, 0,
                             true});
    }
    const int rate = 48000;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        if (!chosen(c.name)) continue;
        const size_t count = c.modem == Modem::Afsk1200 ? settings.frames : 5 * settings.frames;
        const std::vector<Bytes> frames = KestrelFrames(count, settings.seed + k);
        const std::string path = (folder / ("case" + std::to_string(k) + ".wav")).string();
        WriteWav(path, MakeAudio(c, frames, rate, settings.seed * 1000 + k), rate);
        track(c.modem, rate, Compare(settings, c.name, path, c.modem, frames));
    }

    std::printf("\nspeed on one core at 48 kHz, slowest file:");
    if (worstAfsk < 1e9) std::printf(" AFSK 1200 %.0fx real time (goal 300x)", worstAfsk);
    if (worstG3ruh < 1e9) std::printf("%s G3RUH 9600 %.0fx real time (goal 100x)", worstAfsk < 1e9 ? "," : "", worstG3ruh);
    std::printf("\n");
    std::printf("(ours: frames of kestrel-decode --audio FILE --record, read back from the recording; demod: our "
                "demodulator in this process; differ, doubled: of kestrel-decode's frames; SNR: white noise over the "
                "whole band against the signal while it sounds; speed: the demodulator's thread CPU time, program: "
                "kestrel-decode's whole CPU time with its start, on a machine shared with other work)\n");
    if (chosen("level")) LevelTable(settings, folder);
    if (settings.liveSeconds > 0 && chosen("live")) LiveCpu(settings, folder);
    if (settings.keep) std::printf("test files kept in %s\n", folder.string().c_str());
    else fs::remove_all(folder);
    return 0;
}
