// The command line's live mode: what is its own around the live session.
#include "livecommand.h"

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
#include "livesession.h"
#include "limitcheck.h"
#include "outputs.h"
#include "packets.h"
#include "reception.h"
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
    int limitsStatus = kExitOk;
    const auto limits = LimitReporter::Start(request, out, err, limitsStatus);
    if (limitsStatus != kExitOk) return kExitUsage;
    bool archiveFailed = false;
    const auto archiving = Archiving::Start(request, err, archiveFailed);
    if (archiveFailed) return kExitUsage;
    Decoder decoder;
    link::LinkSettings linkSettings;
    if (tcp) {
        linkSettings.kind = link::LinkSettings::Kind::KissTcp;
        linkSettings.tcp = *tcp;
    } else {
        linkSettings.serialPort = QString::fromStdString(request.device);
    }
    // The line the command names: a TNC's TCP port, a terminal, or a recorded stream.
    live::LiveSession session(
        decoder,
        [&request, &tcp](const link::LinkSettings&) {
            return tcp ? std::unique_ptr<link::ByteLink>(std::make_unique<link::TcpKissLink>(*tcp))
                       : link::MakeDeviceLink(QString::fromStdString(request.device));
        },
        linkSettings);
    session.SetStation(request.callsign);
    if (limits) session.intake().AddListener(*limits);
    if (archiving) session.intake().AddSink(archiving->Sink());
    if (!request.recordFile.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(request.recordFile, ec))) {
            err << "kestrel-decode: " << request.recordFile << " exists already; a recording never replaces a file\n";
            return kExitFileError;
        }
        std::string why;
        if (!session.RecordTo(request.recordFile, why)) {
            err << "kestrel-decode: cannot record into " << request.recordFile << ": " << why << "\n";
            return kExitUsage;
        }
    }

    const StopSignals stopSignals;
    LogPrinter printer(request, decoder, out, true);
    int status = kExitOk;
    if (sharing) {
        session.SetSharing(std::move(sharing));
        QObject::connect(&session, &live::LiveSession::SharingMessage, &session,
                         [&err](const QString& text) { err << "kestrel-decode: " << text.toStdString() << "\n"; });
    }
    QObject::connect(&session, &live::LiveSession::RecordingProblem, &session,
                     [&](live::LiveSession::RecordingTrouble trouble, const QString&, const QString& why) {
                         if (trouble == live::LiveSession::RecordingTrouble::Incomplete)
                             err << "kestrel-decode: the recording " << request.recordFile
                                 << " is not complete: " << why.toStdString() << "\n";
                         else
                             err << "kestrel-decode: recording stopped: " << request.recordFile << ": "
                                 << why.toStdString() << "\n";
                         status = kExitFileError;
                     });

    QEventLoop loop;
    Guard guard(loop);
    session.SetGuard([&guard](const std::function<void()>& handler) { guard(handler); });
    QObject::connect(&session, &live::LiveSession::BytesReceived, &loop, [&](bool framesDecoded) {
        if (framesDecoded) printer.PrintNew();
    });
    QObject::connect(&session, &live::LiveSession::FramesDecoded, &loop, [&] { printer.PrintNew(); });
    if (tcp) {
        // A software TNC that goes away is waited for: the link tries again until the stop.
        QObject::connect(&session, &live::LiveSession::LinkChanged, &loop, [&] {
            const QString text = session.Link().StateText();
            if (!text.isEmpty()) err << "kestrel-decode: " << text.toStdString() << std::endl;
        });
    } else {
        // A line that hangs up, or a recorded stream at its end, ends the reception;
        // a read that failed is an error.
        session.SetLostEndsRun(true);
        QObject::connect(&session, &live::LiveSession::Lost, &loop, [&] {
            if (!session.Link().Reason().isEmpty()) {
                err << "kestrel-decode: cannot read " << request.device << ": "
                    << session.Link().Reason().toStdString() << "\n";
                status = kExitFileError;
            }
            loop.quit();
        });
    }
    if (archiving) QObject::connect(&session, &live::LiveSession::Ticked, &loop, [&] { archiving->SayMessages(); });

    session.Start();
    if (!tcp && session.Link().state() != link::ByteLink::State::Open) {
        err << "kestrel-decode: cannot open " << request.device << ": " << session.Link().Reason().toStdString()
            << "\n";
        session.Stop();
        return kExitFileError;
    }

    QObject::connect(&stopSignals, &StopSignals::Stop, &loop, &QEventLoop::quit);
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

    // The recording ends here; one that holds nothing (a TNC never reached) is removed.
    session.Stop();
    printer.PrintNew();
    const Reception& reception = session.reception();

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
    if (tcp && !session.EverConnected()) {
        // An unattended station must notice a TNC that was never there.
        err << "kestrel-decode: never connected to " << tcp->Text().toStdString() << "\n";
        if (status == kExitOk) status = kExitNeverConnected;
    }
    // Frames that wait are safe in the spool: no failure of this run. The outputs
    // are out before the wait, which the next stop signal ends.
    out.flush();
    if (session.Sharing()) FinishSharing(*session.Sharing(), request, err, &stopSignals, std::min(stopSignals.Count(), 1));
    if (archiving) {
        session.intake().RemoveSink(archiving->Sink());
        if (!archiving->Finish(10.0)) status = kExitFileError;
    }
    return limits ? limits->Status(status) : status;
}

}  // namespace kestrel
