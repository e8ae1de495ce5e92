// kestrel-decode's sharing.
#include "sharing.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "stopsignals.h"

namespace kestrel {

// On any problem, why gets the reason and the result is null; the option list is passed so
// messages can name the command-line options.
std::unique_ptr<link::SidsSharing> MakeSharing(const Request& request, std::ostream& out, std::string& why) {
    StationSharing station;
    if (const auto problem = ParseStationSharing({request.sidsUrls, request.noradId, request.callsign, request.latitude,
                                                  request.longitude},
                                                 station, "--norad, --callsign, --lat, --lon")) {
        why = *problem;
        return nullptr;
    }
    // Without --spool the settings choose their own folder; otherwise the given folder is used.
    link::SharingSettings settings = request.spoolFolder.empty()
                                         ? link::SharingSettingsOf(station)
                                         : link::SharingSettingsOf(station, QString::fromStdString(request.spoolFolder));
    if (request.sidsDryRun) {
        // The callback keeps a reference to out, so out must outlive the sharing; each request is
        // printed instead of sent.
        settings.dryRun = [&out](const QString& url, const std::string& form) {
            out << "POST " << url.toStdString() << "\n" << form << "\n";  // the url has no password
        };
    }
    QString failure;
    auto sharing = link::SidsSharing::Make(std::move(settings), failure);
    // A null result from Make leaves its failure text in why.
    if (!sharing) why = failure.toStdString();
    return sharing;
}

bool FinishSharing(link::SidsSharing& sharing, const Request& request, std::ostream& err, const StopSignals* stop,
                   int stopsBefore) {
    const FrameSharer& sharer = sharing.Sharer();
    if (sharer.WithoutTime() > 0)
        err << "kestrel-decode: " << sharer.WithoutTime()
            << " frames without a known time of reception were not shared\n";
    if (sharing.NotSpooled() > 0)
        err << "kestrel-decode: " << sharing.NotSpooled() << " frames could not be put into a spool\n";
    if (sharing.Dropped() > 0)
        err << "kestrel-decode: " << sharing.Dropped() << " oldest frames were dropped from a full spool\n";
    // A dry run sends nothing, so there is nothing to wait for.
    if (request.sidsDryRun) return true;
    // done is true once no sender has frames waiting; it is checked again on each Changed signal.
    const auto done = [&sharing] {
        for (const auto& sender : sharing.Senders())
            if (sender->Waiting() > 0) return false;
        return true;
    };
    // Only signals beyond stopsBefore count, so a stop that came before this call does not cut the
    // wait short.
    const auto stopped = [&] { return stop != nullptr && stop->Count() > stopsBefore; };
    if (!done() && request.sidsWait > 0 && !stopped()) {
        QEventLoop loop;
        QObject::connect(&sharing, &link::SidsSharing::Changed, &loop, [&] {
            if (done()) loop.quit();
        });
        // A stop ends the wait at once; the frames stay in the spool.
        if (stop != nullptr)
            QObject::connect(stop, &StopSignals::Stop, &loop, [&] {
                if (stopped()) loop.quit();
            });
        // The wait is capped at 1e6 seconds so the milliseconds fit in an int; the default 30
        // becomes 30,000 ms.
        QTimer::singleShot(static_cast<int>(std::min(request.sidsWait, 1e6) * 1000), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
    err << "kestrel-decode: " << sharing.Delivered() << " frames shared";
    if (sharer.Repeats() > 0) err << " (" << sharer.Repeats() << " repeats shared once)";
    err << "\n";
    // Frames still waiting after a timeout or a stop make the result false.
    if (sharing.Waiting() > 0) {
        err << "kestrel-decode: " << sharing.Waiting() << " frames wait in the spool for the next run";
        if (!sharing.LastError().isEmpty()) err << "; last error: " << sharing.LastError().toStdString();
        err << "\n";
        return false;
    }
    return true;
}

}  // namespace kestrel
