// The command line's live reception.
#include "livesession.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

#include "links.h"
#include "outputs.h"
#include "reception.h"
#include "stopsignals.h"

namespace kestrel {

namespace {

// The event loop of a live run: the program's own application object, or one made
// for the run when the caller has none (as in tests that call RunBatch).
class EventLoopOwner {
public:
    EventLoopOwner() {
        if (QCoreApplication::instance() == nullptr) app_.emplace(argc_, argv_);
    }

private:
    int argc_ = 1;
    char name_[16] = "kestrel-decode";
    char* argv_[2] = {name_, nullptr};
    std::optional<QCoreApplication> app_;
};

}  // namespace

int RunLive(const Request& request, std::ostream& out, std::ostream& err) {
    const EventLoopOwner loopOwner;
    const StopSignals stopSignals;
    const QString device = QString::fromStdString(request.device);
    const std::unique_ptr<link::ByteLink> line = link::MakeDeviceLink(device);

    Decoder decoder;
    Reception reception(decoder, Framing::Serial);
    const bool livePacketLog = request.Wants(Output::PacketLog);
    size_t printed = 0;
    const auto printNewPackets = [&] {
        if (!livePacketLog || printed == decoder.packetLog.Size()) return;
        printed = PrintPacketLog(decoder, out, printed);
        out.flush();
    };

    reception.Start();
    line->Open();
    if (line->state() != link::ByteLink::State::Open) {
        err << "kestrel-decode: cannot open " << request.device << ": " << line->Reason().toStdString() << "\n";
        return kExitFileError;
    }

    QEventLoop loop;
    int status = kExitOk;
    QObject::connect(line.get(), &link::ByteLink::BytesArrived, &loop, [&](const QByteArray& bytes) {
        if (reception.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())))
            printNewPackets();
    });
    // A line that hangs up, or a recorded stream at its end, ends the reception; a
    // read that failed is an error.
    QObject::connect(line.get(), &link::ByteLink::Lost, &loop, [&] {
        if (!line->Reason().isEmpty()) {
            err << "kestrel-decode: cannot read " << request.device << ": " << line->Reason().toStdString() << "\n";
            status = kExitFileError;
        }
        loop.quit();
    });
    QObject::connect(&stopSignals, &StopSignals::Stop, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (reception.Tick()) printNewPackets();
        line->Tick();
    });
    tick.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    if (request.hasDuration) {
        // Durations beyond a few weeks are as good as none.
        deadline.setInterval(static_cast<int>(std::min(request.duration * 1000.0, 2.0e9)));
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start();
    }
    loop.exec();

    line->Close();
    reception.Stop();
    printNewPackets();

    const std::string source = "Device: " + request.device + "\nBytes received: " +
                               std::to_string(reception.BytesReceived()) +
                               "\nSeparators: " + std::to_string(reception.FrameEnds()) + "\n";
    const int written = PrintOutputs(request, decoder, source, livePacketLog, out, err);
    return status != kExitOk ? status : written;
}

}  // namespace kestrel
