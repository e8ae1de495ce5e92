// The command line's live reception.
#include "livesession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "archiving.h"
#include "csvexport.h"
#include "eventloop.h"
#include "links.h"
#include "limitcheck.h"
#include "outputs.h"
#include "packets.h"
#include "reception.h"
#include "recorder.h"
#include "sharing.h"
#include "stopsignals.h"
#include "tcpkisslink.h"

namespace kestrel {

namespace {

// Runs a handler of the event loop; an exception (memory running out) ends the
// loop and is thrown again once the loop has returned, never through Qt.
class Guard {
public:
    explicit Guard(QEventLoop& loop) : loop_(loop) {}
    template <typename F>
    void operator()(F&& handler) {
        if (failure_) return;
        try {
            handler();
        } catch (...) {
            failure_ = std::current_exception();
            loop_.quit();
        }
    }
    void Rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    QEventLoop& loop_;
    std::exception_ptr failure_;
};

// The tables of a pass must not be lost for a folder that failed at the end: they
// go to a new folder in the temporary directory instead.
bool WriteCsvOrFallBack(const Decoder& decoder, const std::string& folder, std::ostream& err) {
    if (WriteCsv(decoder, folder, err)) return true;
    std::error_code ec;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
    if (ec) temporary = "/tmp";
    std::string fallback = (temporary / "kestrel-csv-XXXXXX").string();
    if (::mkdtemp(fallback.data()) != nullptr && WriteCsv(decoder, fallback, err)) {
        err << "kestrel-decode: the CSV files were written to " << fallback << " instead\n";
    } else {
        err << "kestrel-decode: the CSV files could not be written anywhere\n";
    }
    return false;
}

// The sum of the tables' record counts: when it moves, the tables have changed.
int64_t RecordsSoFar(const Decoder& decoder) {
    int64_t records = 0;
    for (const PacketLayout& layout : kPacketLayouts) records += decoder.Tables[layout.table].RecordCount;
    return records;
}

}  // namespace

int RunLive(const Request& request, std::ostream& out, std::ostream& err) {
    std::optional<link::HostPort> tcp;
    if (!request.kissTcp.empty()) {
        tcp = link::ParseHostPort(QString::fromStdString(request.kissTcp));
        if (!tcp) {
            err << "kestrel-decode: --kiss-tcp needs HOST:PORT (such as 127.0.0.1:8001 or [::1]:8001), not "
                << request.kissTcp << "\n";
            return kExitUsage;
        }
    }
    const Framing framing = tcp ? Framing::Kiss : Framing::Serial;
    // What the pass is written to is checked before anything is received, so a
    // pass that cannot be received again is not decoded for nothing.
    if (request.csv) {
        if (const auto why = PrepareCsvFolder(request.csvFolder)) {
            err << "kestrel-decode: " << *why << "\n";
            return kExitUsage;
        }
    }
    const EventLoopOwner loopOwner;
    std::unique_ptr<link::SidsSharing> sharing;
    if (request.Sharing()) {
        std::string why;
        sharing = MakeSharing(request, out, why);
        if (!sharing) {
            err << "kestrel-decode: nothing is shared: " << why << "\n";
            return kExitUsage;
        }
    }
    bool limitsFailed = false;
    const auto limits = LimitReporter::Start(request, out, err, limitsFailed);
    if (limitsFailed) return kExitUsage;
    bool archiveFailed = false;
    const auto archiving = Archiving::Start(request, err, archiveFailed);
    if (archiveFailed) return kExitUsage;
    std::unique_ptr<Recorder> recorder;
    if (!request.recordFile.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(request.recordFile, ec))) {
            err << "kestrel-decode: " << request.recordFile << " exists already; a recording never replaces a file\n";
            return kExitFileError;
        }
        std::string why;
        recorder = Recorder::Create(request.recordFile, framing, why);
        if (!recorder) {
            err << "kestrel-decode: cannot record into " << request.recordFile << ": " << why << "\n";
            return kExitUsage;
        }
    }
    // The recording made for this run goes again when it holds nothing.
    const auto removeEmptyRecording = [&] {
        std::error_code ec;
        if (!request.recordFile.empty() && std::filesystem::file_size(request.recordFile, ec) == 0 && !ec)
            std::filesystem::remove(request.recordFile, ec);
    };

    const StopSignals stopSignals;
    const std::unique_ptr<link::ByteLink> line =
        tcp ? std::unique_ptr<link::ByteLink>(std::make_unique<link::TcpKissLink>(*tcp))
            : link::MakeDeviceLink(QString::fromStdString(request.device));

    Decoder decoder;
    if (limits) limits->Attach(decoder);
    if (archiving) {
        archiving->Attach(decoder);
        archiving->SetSource(tcp ? "kiss-tcp:" + tcp->Text().toStdString() : request.device, SystemClockMilliseconds);
    }
    Reception reception(decoder, framing);
    LogPrinter printer(request, decoder, out, true);
    int status = kExitOk;
    if (sharing) {
        reception.TapPieces(&sharing->Sharer());
        QObject::connect(sharing.get(), &link::SidsSharing::Message, sharing.get(),
                         [&err](const QString& text) { err << "kestrel-decode: " << text.toStdString() << "\n"; });
    }
    std::unique_ptr<RecordingTap> recording;
    if (recorder) {
        recording = std::make_unique<RecordingTap>(std::move(recorder), [&](const std::string& why) {
            err << "kestrel-decode: recording stopped: " << request.recordFile << ": " << why << "\n";
            status = kExitFileError;
        });
        reception.TapBytes(recording.get());
    }
    const auto endRecording = [&]() -> std::optional<std::string> {
        reception.TapBytes(nullptr);
        return recording ? recording->End() : std::nullopt;
    };

    QEventLoop loop;
    Guard guard(loop);
    QObject::connect(line.get(), &link::ByteLink::BytesArrived, &loop, [&](const QByteArray& bytes) {
        guard([&] {
            if (reception.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())))
                printer.PrintNew();
        });
    });
    bool everConnected = false;
    if (tcp) {
        // A software TNC that goes away is waited for: the link tries again until the stop.
        QObject::connect(line.get(), &link::ByteLink::StateChanged, &loop, [&] {
            if (line->state() == link::ByteLink::State::Open) everConnected = true;
            if (!line->StateText().isEmpty()) err << "kestrel-decode: " << line->StateText().toStdString() << std::endl;
        });
        QObject::connect(line.get(), &link::ByteLink::Lost, &loop, [&] { guard([&] { reception.LineLost(); }); });
    } else {
        // A line that hangs up, or a recorded stream at its end, ends the reception;
        // a read that failed is an error.
        QObject::connect(line.get(), &link::ByteLink::Lost, &loop, [&] {
            if (!line->Reason().isEmpty()) {
                err << "kestrel-decode: cannot read " << request.device << ": " << line->Reason().toStdString()
                    << "\n";
                status = kExitFileError;
            }
            loop.quit();
        });
    }

    reception.Start();
    line->Open();
    if (!tcp && line->state() != link::ByteLink::State::Open) {
        err << "kestrel-decode: cannot open " << request.device << ": " << line->Reason().toStdString() << "\n";
        endRecording();
        removeEmptyRecording();
        return kExitFileError;
    }

    QObject::connect(&stopSignals, &StopSignals::Stop, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        guard([&] {
            if (reception.Tick()) printer.PrintNew();
            line->Tick();
            if (archiving) archiving->SayMessages();
        });
    });
    tick.start();
    // The CSV files follow the pass while it runs, so a killed process loses seconds.
    QTimer csvTimer;
    int64_t recordsWritten = 0;
    bool csvFailed = false;
    if (request.csv) {
        csvTimer.setInterval(10000);
        QObject::connect(&csvTimer, &QTimer::timeout, &loop, [&] {
            guard([&] {
                if (csvFailed || RecordsSoFar(decoder) == recordsWritten) return;
                recordsWritten = RecordsSoFar(decoder);
                csvFailed = !WriteCsv(decoder, request.csvFolder, err);
            });
        });
        csvTimer.start();
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);  // a coarse timer may end 19.9 s a second early
    if (request.hasDuration) {
        // Durations beyond a few weeks are as good as none.
        deadline.setInterval(static_cast<int>(std::min(request.duration * 1000.0, 2.0e9)));
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start();
    }
    loop.exec();
    guard.Rethrow();

    line->Close();
    reception.Stop();
    printer.PrintNew();
    if (const auto why = endRecording()) {
        err << "kestrel-decode: the recording " << request.recordFile << " is not complete: " << *why << "\n";
        status = kExitFileError;
    }

    const std::string source =
        (tcp ? "TNC: " + tcp->Text().toStdString() + "\nBytes received: " + std::to_string(reception.BytesReceived()) +
                   "\nKISS frames: " + std::to_string(reception.FrameEnds()) + "\n"
             : "Device: " + request.device + "\nBytes received: " + std::to_string(reception.BytesReceived()) +
                   "\nSeparators: " + std::to_string(reception.FrameEnds()) + "\n");
    PrintOutputs(request, decoder, source, printer, out);
    if (limits) limits->PrintCounts();
    if (request.csv) {
        if (WriteCsvOrFallBack(decoder, request.csvFolder, err)) SayCsvRecordsNotKept(decoder, err);
        else status = kExitFileError;
    }
    if (tcp && !everConnected) {
        // An unattended station must notice a TNC that was never there.
        err << "kestrel-decode: never connected to " << tcp->Text().toStdString() << "\n";
        removeEmptyRecording();
        if (status == kExitOk) status = kExitNeverConnected;
    }
    // Frames that wait are safe in the spool: no failure of this run. The outputs
    // are out before the wait, which the next stop signal ends.
    out.flush();
    if (sharing) FinishSharing(*sharing, request, err, &stopSignals, std::min(stopSignals.Count(), 1));
    if (archiving && !archiving->Finish(10.0)) status = kExitFileError;
    return limits ? limits->Status(status) : status;
}

}  // namespace kestrel
