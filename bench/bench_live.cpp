// bench_live: how fast a live run keeps up, measured through the LiveSession that
// the window and kestrel-decode drive. A pass of a TNC at 38400 bit/s (3840 bytes
// a second) is generated as a serial stream, then delivered to a session in small
// chunks, as receive events deliver them, by a link of the bench's own. The same
// pass then comes from a pseudo-terminal through the serial link, recorded. Then
// the pass as KISS is served over TCP on the loopback as fast as it goes, received
// by the session's KISS-over-TCP link and recorded, and the cost of each receive
// event is followed from the start of the pass to its end: it must stay flat. A
// last run also shares every frame with a telemetry server that never answers,
// spooling them: reception must not slow down for it.
//
//   bench_live [--seconds N] [--chunk BYTES] [--seed N] [--runs N]
//
// Defaults: a 600-second pass in 64-byte chunks, best of 3 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "benchutil.h"
#include "generator.h"
#include "httpserver.h"
#include "linksettings.h"
#include "livesession.h"
#include "loopbackserver.h"
#include "sidssender.h"

namespace {

using kestrel::bench::Clock;
using kestrel::bench::PeakRssKb;
using kestrel::bench::Seconds;

constexpr double kLineBytesPerSecond = 38400.0 / 10.0;  // 8N1: ten bit times per byte

constexpr char kUsage[] =
    "usage: bench_live [--seconds N] [--chunk BYTES] [--seed N] [--runs N]\n"
    "  a live pass of N seconds (600) fed in chunks of BYTES (64) as fast as it goes, best of the runs (3)\n";

// The bench's own link: it opens at once and delivers what the bench hands it as
// one receive event, with nothing between the bytes and the session.
class ChunkLink final : public kestrel::link::ByteLink {
public:
    void Open() override { SetState(State::Open, QStringLiteral("open")); }
    void Close() override { SetState(State::Off, QString()); }
    void Deliver(const uint8_t* data, size_t size) {
        emit BytesArrived(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    }
};

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("bench_live-" + std::to_string(getpid()) + name)).string();
}

// A live run through a session, timed event by event: the link the factory makes
// is watched from before the session hears of its bytes to the session's word that
// it handled them (deframing, decoding, recording, sharing).
struct Event {
    size_t bytesBefore;
    double seconds;
};
struct Pass {
    std::vector<Event> events;
    size_t received = 0;
    double total = 0;
    long long frames = 0;
    bool opened = false;
    QString failure;
};

Pass LivePass(const kestrel::link::LinkSettings& settings, size_t expect, const std::string& recording,
              std::unique_ptr<kestrel::link::SidsSharing> sharing, const std::function<void()>& opened,
              const std::function<void(kestrel::link::SidsSharing&)>& report = {}) {
    Pass pass;
    pass.events.reserve(1 << 20);
    Clock::time_point start;
    kestrel::Decoder decoder;
    const auto makeLink = [&start](const kestrel::link::LinkSettings& wanted) {
        auto link = kestrel::link::MakeLink(wanted);
        // Made before the session connects its own handler, so this one runs first.
        QObject::connect(link.get(), &kestrel::link::ByteLink::BytesArrived, [&start] { start = Clock::now(); });
        return link;
    };
    kestrel::live::LiveSession session(decoder, makeLink, settings);
    std::string why;
    if (!recording.empty() && !session.RecordTo(recording, why)) std::fprintf(stderr, "no recording: %s\n", why.c_str());
    if (sharing) session.SetSharing(std::move(sharing));
    QObject::connect(&session, &kestrel::live::LiveSession::BytesReceived, [&](bool) {
        const double took = Seconds(start, Clock::now());
        pass.events.push_back({pass.received, took});
        pass.received = static_cast<size_t>(session.reception().BytesThisReception());
        if (pass.received >= expect) QCoreApplication::quit();
    });
    QObject::connect(&session, &kestrel::live::LiveSession::Lost, [&] {
        if (pass.received >= expect) return;  // the other end hung up after the pass
        pass.failure = session.Link().StateText();
        QCoreApplication::quit();
    });
    bool started = false;
    const auto beginFeeding = [&] {
        if (started || session.Link().state() != kestrel::link::ByteLink::State::Open) return;
        started = true;
        pass.opened = true;
        if (opened) opened();
    };
    QObject::connect(&session, &kestrel::live::LiveSession::LinkChanged, beginFeeding);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&pass] {
        pass.failure = QStringLiteral("no whole pass within two minutes");
        QCoreApplication::quit();
    });
    giveUp.start(120000);
    const auto t0 = Clock::now();
    session.Start();
    beginFeeding();
    if (session.Link().state() == kestrel::link::ByteLink::State::Failed) pass.failure = session.Link().StateText();
    else QCoreApplication::exec();
    pass.total = Seconds(t0, Clock::now());
    session.Stop();
    pass.frames = static_cast<long long>(decoder.framesHandled);
    if (report && session.Sharing()) report(*session.Sharing());
    return pass;
}

void PrintPass(const char* title, const Pass& pass, const std::string& recording) {
    std::printf("\n%s\n", title);
    if (!pass.failure.isEmpty()) std::printf("  the link failed: %s\n", pass.failure.toStdString().c_str());
    std::printf("  %.2f MB in %zu receive events, %.3f s in all (%.0f x the line rate), %lld frames decoded\n",
                static_cast<double>(pass.received) / 1e6, pass.events.size(), pass.total,
                static_cast<double>(pass.received) / pass.total / kLineBytesPerSecond, pass.frames);
    std::error_code ec;
    if (!recording.empty())
        std::printf("  recording: %s, %.2f MB\n", recording.c_str(),
                    static_cast<double>(std::filesystem::file_size(recording, ec)) / 1e6);
    std::printf("  cost per receive event by tenth of the pass (us per event, us per kB):\n   ");
    const auto& events = pass.events;
    for (int tenth = 0; tenth < 10; ++tenth) {
        double time = 0;
        size_t count = 0;
        size_t bytes = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].bytesBefore * 10 / std::max<size_t>(pass.received, 1) != static_cast<size_t>(tenth))
                continue;
            time += events[i].seconds;
            ++count;
            bytes += (i + 1 < events.size() ? events[i + 1].bytesBefore : pass.received) - events[i].bytesBefore;
        }
        std::printf(" %d:%.1f/%.2f", tenth + 1, count ? time / static_cast<double>(count) * 1e6 : 0.0,
                    bytes ? time / static_cast<double>(bytes) * 1e9 : 0.0);
    }
    std::printf("\n");
}

// The pass from a hardware TNC, as a pseudo-terminal offers it to the serial link:
// a writer thread pushes the stream into the master side as fast as the terminal
// takes it; the session reads the other side and records it.
void PtyPass(const std::vector<uint8_t>& stream) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::printf("\nserial over a pseudo-terminal: none could be opened\n");
        return;
    }
    // Raw before any byte passes, so that the line discipline alters none.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    std::thread writer;
    kestrel::link::LinkSettings settings;
    settings.kind = kestrel::link::LinkSettings::Kind::Serial;
    settings.serialPort = QString::fromLocal8Bit(name);
    const std::string recording = TempPath(".ser");
    const Pass pass = LivePass(settings, stream.size(), recording, nullptr, [&] {
        writer = std::thread([&stream, master] {
            size_t at = 0;
            while (at < stream.size()) {
                const ssize_t wrote = ::write(master, stream.data() + at, std::min<size_t>(4096, stream.size() - at));
                if (wrote <= 0) return;
                at += static_cast<size_t>(wrote);
            }
        });
    });
    // The session's link is closed: what the writer has not written yet it cannot.
    ::close(slave);
    ::close(master);
    if (writer.joinable()) writer.join();
    PrintPass("serial through a pseudo-terminal, fed as fast as it goes, recorded:", pass, recording);
    std::filesystem::remove(recording);
}

// The pass as KISS over TCP: a server thread sends it as fast as the socket takes it,
// the session's link delivers it to the reception, which decodes and records it.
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

    // A server that takes every request and never answers.
    kestrel::test::HttpServer hanging([](size_t) { return kestrel::test::HttpServer::Answer::Hang; });
    std::unique_ptr<kestrel::link::SidsSharing> sharing;
    const auto spool = std::filesystem::path(TempPath("-spool"));
    if (share) {
        kestrel::link::SharingSettings settings;
        settings.urls = {QString::fromStdString(hanging.Url())};
        settings.station = {"99999", "N0CALL", 52.52, 13.405};
        settings.spoolRoot = QString::fromStdString(spool.string());
        settings.version = QStringLiteral("bench");
        QString failure;
        sharing = kestrel::link::SidsSharing::Make(std::move(settings), failure);
        if (!sharing) std::fprintf(stderr, "no sharing: %s\n", failure.toStdString().c_str());
    }

    kestrel::link::LinkSettings settings;
    settings.kind = kestrel::link::LinkSettings::Kind::KissTcp;
    settings.tcp = kestrel::link::HostPort{QStringLiteral("127.0.0.1"), server.Port()};
    const std::string recording = TempPath(".kss");
    std::string shared;
    const Pass pass = LivePass(settings, stream.size(), recording, std::move(sharing), {},
                               [&](kestrel::link::SidsSharing& sharer) {
                                   char line[200];
                                   std::snprintf(line, sizeof line,
                                                 "  frames shared: %llu offered, %zu waiting in the spool, %zu "
                                                 "requests hanging at the server\n",
                                                 static_cast<unsigned long long>(sharer.Sharer().Shared()),
                                                 sharer.Waiting(), hanging.Requests());
                                   shared = line;
                               });
    server.Join();
    PrintPass(share ? "the same, and every frame shared with a server that never answers:"
                    : "KISS over TCP on the loopback, fed as fast as it goes, recorded:",
              pass, recording);
    std::fputs(shared.c_str(), stdout);
    std::filesystem::remove(recording);
    std::filesystem::remove_all(spool);
    return pass.failure.isEmpty() && pass.received >= stream.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long seconds = 600;
    unsigned long long chunk = 64;
    unsigned long long runs = 3;
    kestrel::gen::Options options;
    {
        using namespace kestrel::bench;
        const int status = ReadArguments(argc, argv, kUsage,
                                         {{"--seconds", WholeNumber(seconds, 1, 86400)},
                                          {"--chunk", WholeNumber(chunk, 1, 1u << 20)},
                                          {"--seed", WholeNumber(options.seed, 0, UINT64_MAX)},
                                          {"--runs", WholeNumber(runs, 1, 100)}});
        if (status >= 0) return status;
    }
    QCoreApplication app(argc, argv);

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

    // Delivered in chunks to a fresh session and decoder each run, unrecorded.
    std::unique_ptr<kestrel::Decoder> decoder;
    std::unique_ptr<kestrel::live::LiveSession> session;
    double best = 1e300;
    for (unsigned long long r = 0; r < runs; ++r) {
        session.reset();
        decoder.reset();
        const auto t0 = Clock::now();
        decoder = std::make_unique<kestrel::Decoder>();
        ChunkLink* link = nullptr;
        session = std::make_unique<kestrel::live::LiveSession>(
            *decoder,
            [&link](const kestrel::link::LinkSettings&) {
                auto made = std::make_unique<ChunkLink>();
                link = made.get();
                return made;
            },
            kestrel::link::LinkSettings{});
        session->Start();
        for (size_t at = 0; at < stream.size(); at += chunk)
            link->Deliver(stream.data() + at, std::min<size_t>(chunk, stream.size() - at));
        session->Stop();
        best = std::min(best, Seconds(t0, Clock::now()));
    }

    const auto frames = static_cast<double>(decoder->framesHandled);
    const double events = static_cast<double>((stream.size() + chunk - 1) / chunk);
    std::printf("decoded: %llu separators, %.0f frames, FrameCount %d, %zu packets logged, %d battery records\n",
                static_cast<unsigned long long>(session->reception().FrameEnds()), frames, decoder->FrameCount,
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
    session.reset();
    decoder.reset();

    PtyPass(stream);
    const int plain = TcpPass(options, seconds, false);
    const int shared = TcpPass(options, seconds, true);
    return plain != 0 ? plain : shared;
}
