// bench_live: how fast live reception keeps up. A pass of a TNC at 38400 bit/s
// (3840 bytes a second) is generated as a serial stream, then fed to the reception
// and the decoder in small chunks, as receive events deliver them. Then the same
// pass as KISS is served over TCP on the loopback as fast as it goes, received by
// the KISS-over-TCP link and recorded, and the cost of each receive event is
// followed from the start of the pass to its end: it must stay flat. A third run
// also shares every frame with a telemetry server that never answers: reception
// must not slow down for it.
//
//   bench_live [--seconds N] [--chunk BYTES] [--seed N] [--runs N]
//
// Defaults: a 600-second pass in 64-byte chunks, best of 3 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <thread>

#include "benchutil.h"
#include "generator.h"
#include "httpserver.h"
#include "loopbackserver.h"
#include "reception.h"
#include "recorder.h"
#include "sidssender.h"
#include "tcpkisslink.h"

namespace {

using kestrel::bench::Clock;
using kestrel::bench::PeakRssKb;
using kestrel::bench::Seconds;

constexpr double kLineBytesPerSecond = 38400.0 / 10.0;  // 8N1: ten bit times per byte

int Usage() {
    std::fputs("usage: bench_live [--seconds N] [--chunk BYTES] [--seed N] [--runs N]\n", stderr);
    return 2;
}

// The pass as KISS over TCP: a server thread sends it as fast as the socket takes it,
// the link delivers it to the reception, which decodes and records it.
int TcpPass(kestrel::gen::Options options, unsigned long long seconds, bool share) {
    const auto target = static_cast<size_t>(kLineBytesPerSecond * static_cast<double>(seconds));
    options.frames = target / 500 + 1;
    kestrel::gen::FrameGenerator generator(options);
    std::vector<uint8_t> stream;
    std::vector<size_t> frameEnds;
    std::vector<uint8_t> image;
    while (stream.size() < target && generator.Next(image)) {
        kestrel::gen::AppendKiss(stream, image);
        frameEnds.push_back(stream.size());
    }

    // A frame a write, as a TNC sends them, with the briefest pause between them so
    // that receive events stay small, as they are on the air.
    kestrel::test::LoopbackServer server;
    server.Listen();
    server.Run([&stream, &frameEnds](kestrel::test::LoopbackServer& tnc) {
        if (!tnc.Accept()) return;
        size_t from = 0;
        for (const size_t end : frameEnds) {
            tnc.Send(stream.data() + from, end - from);
            from = end;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        tnc.Close();
    });

    kestrel::Decoder decoder;
    kestrel::Reception reception(decoder, kestrel::Framing::Kiss);
    const std::string recording =
        (std::filesystem::temp_directory_path() / ("bench_live-" + std::to_string(getpid()) + ".kss")).string();
    std::string why;
    auto recorder = kestrel::Recorder::Create(recording, kestrel::Framing::Kiss, why);
    std::unique_ptr<kestrel::RecordingTap> recordingTap;
    if (recorder) recordingTap = std::make_unique<kestrel::RecordingTap>(std::move(recorder), nullptr);
    reception.TapBytes(recordingTap.get());
    reception.Start();

    // A server that takes every request and never answers.
    kestrel::test::HttpServer hanging([](size_t) { return kestrel::test::HttpServer::Answer::Hang; });
    std::unique_ptr<kestrel::link::SidsSharing> sharing;
    const auto spool = std::filesystem::temp_directory_path() / ("bench_live-spool-" + std::to_string(getpid()));
    if (share) {
        kestrel::link::SharingSettings settings;
        settings.urls = {QString::fromStdString(hanging.Url())};
        settings.station = {"99999", "N0CALL", 52.52, 13.405};
        settings.spoolRoot = QString::fromStdString(spool.string());
        settings.version = QStringLiteral("bench");
        QString failure;
        sharing = kestrel::link::SidsSharing::Make(std::move(settings), failure);
        if (sharing) reception.TapPieces(&sharing->Sharer());
    }

    kestrel::link::TcpKissLink link(kestrel::link::HostPort{QStringLiteral("127.0.0.1"), server.Port()});
    struct Event {
        size_t bytesBefore;
        double seconds;
    };
    std::vector<Event> events;
    events.reserve(1 << 20);
    size_t received = 0;
    const auto t0 = Clock::now();
    QObject::connect(&link, &kestrel::link::ByteLink::BytesArrived, [&](const QByteArray& bytes) {
        const auto start = Clock::now();
        reception.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
        events.push_back({received, Seconds(start, Clock::now())});
        received += static_cast<size_t>(bytes.size());
        if (received >= stream.size()) QCoreApplication::quit();
    });
    QTimer::singleShot(120000, QCoreApplication::instance(), &QCoreApplication::quit);
    link.Open();
    QCoreApplication::exec();
    const double total = Seconds(t0, Clock::now());
    link.Close();
    server.Join();
    reception.Stop();
    reception.TapBytes(nullptr);
    if (recordingTap) recordingTap->End();

    std::printf(share ? "\nthe same, and every frame shared with a server that never answers:\n"
                      : "\nKISS over TCP on the loopback, fed as fast as it goes, recorded:\n");
    std::printf("  %.2f MB in %zu receive events, %.3f s in all (%.0f x the line rate), %lld frames decoded\n",
                static_cast<double>(received) / 1e6, events.size(), total,
                static_cast<double>(received) / total / kLineBytesPerSecond,
                static_cast<long long>(decoder.framesHandled));
    std::printf("  recording: %s, %.2f MB\n", recording.c_str(),
                static_cast<double>(std::filesystem::file_size(recording)) / 1e6);
    std::printf("  cost per receive event by tenth of the pass (us per event, us per kB):\n   ");
    for (int tenth = 0; tenth < 10; ++tenth) {
        double time = 0;
        size_t count = 0;
        size_t bytes = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].bytesBefore * 10 / std::max<size_t>(received, 1) != static_cast<size_t>(tenth)) continue;
            time += events[i].seconds;
            ++count;
            bytes += (i + 1 < events.size() ? events[i + 1].bytesBefore : received) - events[i].bytesBefore;
        }
        std::printf(" %d:%.1f/%.2f", tenth + 1, count ? time / static_cast<double>(count) * 1e6 : 0.0,
                    bytes ? time / static_cast<double>(bytes) * 1e9 : 0.0);
    }
    std::printf("\n");
    if (sharing) {
        std::printf("  frames shared: %llu offered, %zu waiting in the spool, %zu requests hanging at the server\n",
                    static_cast<unsigned long long>(sharing->Sharer().Shared()), sharing->Waiting(),
                    hanging.Requests());
        reception.TapPieces(nullptr);
        sharing.reset();
    }
    std::filesystem::remove(recording);
    std::filesystem::remove_all(spool);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long seconds = 600;
    unsigned long long chunk = 64;
    unsigned long long runs = 3;
    kestrel::gen::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        unsigned long long value = 0;
        if (i + 1 >= argc) return Usage();
        char* end = nullptr;
        value = std::strtoull(argv[++i], &end, 10);
        if (*end != '\0') return Usage();
        if (arg == "--seconds" && value > 0 && value <= 86400) seconds = value;
        else if (arg == "--chunk" && value > 0 && value <= (1u << 20)) chunk = value;
        else if (arg == "--seed") options.seed = value;
        else if (arg == "--runs" && value > 0 && value <= 100) runs = value;
        else return Usage();
    }

    // The stream: frames of 520 to 611 bytes, each followed by the separator, until
    // the pass's byte count is reached.
    const auto made0 = Clock::now();
    const auto target = static_cast<size_t>(kLineBytesPerSecond * static_cast<double>(seconds));
    options.frames = target / 500 + 1;
    kestrel::gen::FrameGenerator generator(options);
    std::vector<uint8_t> stream;
    stream.reserve(target + 1024);
    std::vector<uint8_t> image;
    size_t images = 0;
    while (stream.size() < target && generator.Next(image)) {
        kestrel::gen::AppendSerial(stream, image);
        ++images;
    }
    const double megabytes = static_cast<double>(stream.size()) / 1e6;
    std::printf("input: %llu s at 38400 bit/s: %zu frames (%zu repeats), %.2f MB, made in %.2f s\n", seconds, images,
                generator.RepeatsMade(), megabytes, Seconds(made0, Clock::now()));

    // Deframe and decode in chunks, a fresh decoder each run.
    std::unique_ptr<kestrel::Decoder> decoder;
    std::unique_ptr<kestrel::Reception> reception;
    double best = 1e300;
    for (unsigned long long r = 0; r < runs; ++r) {
        reception.reset();
        decoder.reset();
        const auto t0 = Clock::now();
        decoder = std::make_unique<kestrel::Decoder>();
        reception = std::make_unique<kestrel::Reception>(*decoder, kestrel::Framing::Serial);
        reception->Start();
        for (size_t at = 0; at < stream.size(); at += chunk)
            reception->Feed(stream.data() + at, std::min<size_t>(chunk, stream.size() - at));
        reception->Stop();
        best = std::min(best, Seconds(t0, Clock::now()));
    }

    const auto frames = static_cast<double>(decoder->framesHandled);
    const double events = static_cast<double>((stream.size() + chunk - 1) / chunk);
    std::printf("decoded: %llu separators, %.0f frames, FrameCount %d, %zu packets logged, %d battery records\n",
                static_cast<unsigned long long>(reception->FrameEnds()), frames, decoder->FrameCount,
                decoder->packetLog.Size(), decoder->Tables[kestrel::TableId::Battery].RecordCount);
    std::printf("best of %llu runs, %llu-byte chunks (%.0f receive events)\n", runs, chunk, events);
    std::printf("  time:        %10.3f s for the whole pass\n", best);
    std::printf("  frames/s:    %10.0f\n", frames / best);
    std::printf("  MB/s:        %10.1f\n", megabytes / best);
    std::printf("  line rate:   %10.0f x the 3840 B/s of the line\n", static_cast<double>(stream.size()) / best /
                                                                            kLineBytesPerSecond);
    std::printf("  per event:   %10.3f us per chunk\n", best / events * 1e6);
    std::printf("  (re-decoding the whole received stream at each event, its last event alone would take\n"
                "   about %.1f ms, and the pass about %.0f s in all)\n",
                best * 1e3, best * events / 2.0);
    std::printf("decoder logs: frame log %.1f MB + packet log %.1f MB\n",
                static_cast<double>(decoder->frameLog.MemoryBytes()) / 1e6,
                static_cast<double>(decoder->packetLog.MemoryBytes()) / 1e6);
    std::printf("peak RSS (VmHWM): %.1f MB, of which the input stream %.1f MB\n",
                static_cast<double>(PeakRssKb()) * 1024.0 / 1e6, megabytes);
    QCoreApplication app(argc, argv);
    TcpPass(options, seconds, false);
    return TcpPass(options, seconds, true);
}
