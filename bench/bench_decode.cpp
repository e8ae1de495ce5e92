// bench_decode: how fast a KISS recording decodes with logs and tables, against a bare
// pass that only cuts frames and undoes escapes, what the logs cost per frame, and
// what checking limits adds (kestrel-decode --limits with every numeric channel limited:
// once wide of all values, once close around the values the input shows).
//
//   bench_decode [--frames N] [--seed N] [--runs N] [FILE.kss]
//
// Without FILE it generates N frames (default 200000) in memory as one KISS stream.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sstream>

#include "benchutil.h"
#include "catalogue.h"
#include "limitsfile.h"
#include "monitor.h"
#include "packets.h"
#include "slotwords.h"
#include "generator.h"
#include "intake.h"
#include "kissfile.h"

namespace {

using kestrel::bench::Clock;
using kestrel::bench::PeakRssKb;
using kestrel::bench::Seconds;

// Each value outside a limit as its line, as kestrel-decode prints it.
class LimitLines final : public kestrel::LimitListener {
public:
    explicit LimitLines(std::ostream& out) : out_(out) {}
    void Crossed(kestrel::CrossingChange change, const kestrel::LimitValue& value, const kestrel::LimitCrossing&) override {
        if (change == kestrel::CrossingChange::Leaving) return;
        out_ << kestrel::LimitLine(value);
        ++outside_;
    }
    int64_t Outside() const { return outside_; }

private:
    std::ostream& out_;
    int64_t outside_ = 0;
};

struct BareResult {
    uint64_t frames = 0;
    uint64_t check = 0;  // keeps the unescaped bytes alive for the optimiser
};

// Cuts at 0xC0 and undoes the escapes into a frame-sized buffer; nothing else.
BareResult BarePass(const std::vector<uint8_t>& bytes) {
    BareResult result;
    uint8_t buffer[kestrel::kFrameBufferSize];
    size_t length = 0;
    bool escape = false;
    for (const uint8_t byte : bytes) {
        if (byte == kestrel::FEND) {
            if (length > 0) {
                ++result.frames;
                result.check += buffer[length < sizeof buffer ? length - 1 : sizeof buffer - 1];
            }
            length = 0;
            escape = false;
            continue;
        }
        uint8_t out = byte;
        if (escape) {
            escape = false;
            if (byte == kestrel::TFEND) out = kestrel::FEND;
            else if (byte == kestrel::TFESC) out = kestrel::FESC;
        } else if (byte == kestrel::FESC) {
            escape = true;
            continue;
        }
        if (length < sizeof buffer) buffer[length] = out;
        ++length;
    }
    return result;
}

// The least and the most value of each slot over the records decoded.
class SeenRange final : public kestrel::RecordTap {
public:
    void Attach(kestrel::Decoder& decoder) { decoder.recordTap = this; }
    void RecordDecoded(const kestrel::Decoder& decoder, kestrel::TableId table, int32_t, int) override {
        const kestrel::PacketLayout& layout = kestrel::LayoutOf(table);
        const kestrel::HistoryTable& values = decoder.Tables[table];
        for (int i = 0; i < static_cast<int>(layout.fields.size()); ++i) {
            const double v = values.LatestValue(i);
            auto& [least, most] = range_[static_cast<size_t>(layout.firstSlot + i)];
            least = std::min(least, v);
            most = std::max(most, v);
        }
    }
    bool Seen(int slot) const { return range_[static_cast<size_t>(slot)].first <= range_[static_cast<size_t>(slot)].second; }
    std::pair<double, double> Range(int slot) const { return range_[static_cast<size_t>(slot)]; }

private:
    std::array<std::pair<double, double>, kestrel::kChannelCount> range_ = [] {
        std::array<std::pair<double, double>, kestrel::kChannelCount> empty;
        empty.fill({1e300, -1e300});
        return empty;
    }();
};


}  // namespace

int main(int argc, char** argv) {
    kestrel::gen::Options options;
    options.frames = 200000;
    int runs = 3;
    std::string path;
    using namespace kestrel::bench;
    const int status = ReadArguments(
        argc, argv,
        "usage: bench_decode [--frames N] [--seed N] [--runs N] [FILE.kss]\n"
        "  decodes N generated frames (200000) or FILE.kss, best of the runs (3), beside a bare pass\n",
        {{"--frames", WholeNumber(options.frames, 1, UINT32_MAX)},
         {"--seed", WholeNumber(options.seed, 0, UINT64_MAX)},
         {"--runs", WholeNumber(runs, 1, 100)},
         {nullptr, Text(path)}});
    if (status >= 0) return status;

    std::vector<uint8_t> bytes;
    const auto made0 = Clock::now();
    if (path.empty()) {
        bytes.reserve(options.frames * 600);
        kestrel::gen::FrameGenerator generator(options);
        std::vector<uint8_t> image;
        while (generator.Next(image)) kestrel::gen::AppendKiss(bytes, image);
        std::printf("input: %zu generated frames (seed %llu, %zu repeats), %.1f MB KISS, made in %.2f s\n",
                    options.frames, static_cast<unsigned long long>(options.seed), generator.RepeatsMade(),
                    static_cast<double>(bytes.size()) / 1e6, Seconds(made0, Clock::now()));
    } else {
        const kestrel::ReadOutcome read = kestrel::ReadFileChunks(
            path, [&bytes](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
        if (!read.ok) {
            std::fprintf(stderr, "bench_decode: %s: %s\n", path.c_str(), read.error.c_str());
            return 1;
        }
        std::printf("input: %s, %.1f MB KISS\n", path.c_str(), static_cast<double>(bytes.size()) / 1e6);
    }
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;

    // (b) the bare pass
    double bareBest = 1e300;
    BareResult bare;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        bare = BarePass(bytes);
        bareBest = std::min(bareBest, Seconds(t0, Clock::now()));
    }
    const auto frames = static_cast<double>(bare.frames);

    // (a) the full decode: a fresh decoder each run, fed in 1 MiB chunks as a file is;
    // with a limit monitor listening to the intake, each record checked and each value
    // outside a line, as kestrel-decode --limits does.
    std::unique_ptr<kestrel::Decoder> decoder;
    const auto decode = [&](kestrel::LimitMonitor* limits) {
        double best = 1e300;
        for (int r = 0; r < runs; ++r) {
            decoder.reset();  // the last run's logs go before the next run starts
            const auto t0 = Clock::now();
            decoder = std::make_unique<kestrel::Decoder>();
            kestrel::live::Intake intake(*decoder);
            if (limits != nullptr) intake.AddListener(*limits);
            kestrel::live::Intake::Way way(intake, "bench.kss", {});
            kestrel::KissDeframer deframer(way);
            constexpr size_t kChunk = 1 << 20;
            for (size_t at = 0; at < bytes.size(); at += kChunk)
                deframer.Feed(bytes.data() + at, std::min(kChunk, bytes.size() - at));
            best = std::min(best, Seconds(t0, Clock::now()));
        }
        return best;
    };
    // Every numeric channel limited, wide of the values: the check runs for every
    // value of every record.
    std::string limitsText;
    int limited = 0;
    for (int slot = 0; slot < kestrel::kChannelCount; ++slot) {
        if (!kestrel::ChannelGroup(slot) || kestrel::IsEnumeratedSlot(slot)) continue;
        limitsText += kestrel::LimitsKey(slot) + " = -1e9, -1e6, 1e6, 1e9\n";
        ++limited;
    }
    const kestrel::Limits wide = kestrel::Limits::Parse(limitsText);
    std::ostringstream limitLines;
    LimitLines wideLines(limitLines);
    kestrel::LimitMonitor reporter(wide);
    reporter.AddListener(wideLines);
    const double limitsBest = decode(&reporter);
    const double fullBest = decode(nullptr);
    // The same channels limited close around the values this input shows (yellow
    // at the least and the most seen): no band holds every value a field can take,
    // so each value is looked at, and none lies outside.
    SeenRange seen;
    {
        kestrel::Decoder looker;
        seen.Attach(looker);
        kestrel::KissDeframer deframer(looker);
        deframer.Feed(bytes.data(), bytes.size());
    }
    std::map<std::string, std::pair<double, double>> around;
    for (int slot = 0; slot < kestrel::kChannelCount; ++slot) {
        if (!kestrel::ChannelGroup(slot) || kestrel::IsEnumeratedSlot(slot) || !seen.Seen(slot)) continue;
        const auto [least, most] = seen.Range(slot);
        auto [at, made] = around.try_emplace(kestrel::LimitsKey(slot), least, most);
        if (!made) at->second = {std::min(at->second.first, least), std::max(at->second.second, most)};
    }
    std::string closeText;
    for (const auto& [key, range] : around) {
        char line[200];
        std::snprintf(line, sizeof line, " = %.17g, %.17g, %.17g, %.17g\n", range.first - 1, range.first,
                      range.second, range.second + 1);
        closeText += key + line;
    }
    const kestrel::Limits close = kestrel::Limits::Parse(closeText);
    std::ostringstream closeLines;
    LimitLines closeLineWriter(closeLines);
    kestrel::LimitMonitor closeReporter(close);
    closeReporter.AddListener(closeLineWriter);
    const double closeBest = decode(&closeReporter);
    std::printf("frames: %.0f pieces, decoder FrameCount %d, packets logged %zu (check %llu)\n", frames,
                decoder->FrameCount, decoder->packetLog.Size(), static_cast<unsigned long long>(bare.check));
    std::printf("best of %d runs\n", runs);
    std::printf("  full decode: %8.3f s  %12.0f frames/s  %8.1f MB/s\n", fullBest, frames / fullBest,
                megabytes / fullBest);
    std::printf("  bare pass:   %8.3f s  %12.0f frames/s  %8.1f MB/s\n", bareBest, frames / bareBest,
                megabytes / bareBest);
    std::printf("  full/bare time ratio: %.1f\n", fullBest / bareBest);
    std::printf("  with limits on all %d numeric channels: %8.3f s = %+.1f %% against the full decode "
                "(%lld values outside per run)\n",
                limited, limitsBest, (limitsBest / fullBest - 1) * 100,
                static_cast<long long>(wideLines.Outside() / runs));
    std::printf("  limited close around the values seen (%zu keys):     %8.3f s = %+.1f %% against the full decode "
                "(%lld values outside per run)\n",
                around.size(), closeBest, (closeBest / fullBest - 1) * 100,
                static_cast<long long>(closeLineWriter.Outside() / runs));

    const double logBytes =
        static_cast<double>(decoder->frameLog.MemoryBytes() + decoder->packetLog.MemoryBytes());
    const double perFrame = frames > 0 ? logBytes / frames : 0.0;
    std::printf("decoder logs: frame log %.1f MB + packet log %.1f MB = %.1f bytes per frame\n",
                static_cast<double>(decoder->frameLog.MemoryBytes()) / 1e6,
                static_cast<double>(decoder->packetLog.MemoryBytes()) / 1e6, perFrame);
    std::printf("  estimate for 1,000,000 frames: %.0f MB (MB = 10^6 bytes)\n", perFrame * 1e6 / 1e6);
    std::printf("peak RSS (VmHWM): %.1f MB, of which the input bytes %.1f MB\n",
                static_cast<double>(PeakRssKb()) * 1024.0 / 1e6, megabytes);
    return 0;
}
