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

#include "csvexport.h"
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
    std::string fallback = (std::filesystem::temp_directory_path() / "kestrel-csv-XXXXXX").string();
    if (::mkdtemp(fallback.data()) != nullptr && WriteCsv(decoder, fallback, err)) {
        err << "kestrel-decode: the CSV files were written to " << fallback << " instead\n";
    } else {
        err << "kestrel-decode: the CSV files could not be written anywhere\n";
    }
    return false;
}

}  // namespace

int RunLive(const Request& request, std::ostream& out, std::ostream& err) {
    // What the pass is written to is checked before anything is received, so a
    // pass that cannot be received again is not decoded for nothing.
    if (request.csv) {
        if (const auto why = PrepareCsvFolder(request.csvFolder)) {
            err << "kestrel-decode: " << *why << "\n";
            return kExitUsage;
        }
    }

    const EventLoopOwner loopOwner;
    const StopSignals stopSignals;
    const QString device = QString::fromStdString(request.device);
    const std::unique_ptr<link::ByteLink> line = link::MakeDeviceLink(device);

    Decoder decoder;
    Reception reception(decoder, Framing::Serial);
    LogPrinter printer(request, decoder, out, true);

    reception.Start();
    line->Open();
    if (line->state() != link::ByteLink::State::Open) {
        err << "kestrel-decode: cannot open " << request.device << ": " << line->Reason().toStdString() << "\n";
        return kExitFileError;
    }

    QEventLoop loop;
    Guard guard(loop);
    int status = kExitOk;
    QObject::connect(line.get(), &link::ByteLink::BytesArrived, &loop, [&](const QByteArray& bytes) {
        guard([&] {
            if (reception.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())))
                printer.PrintNew();
        });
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
        guard([&] {
            if (reception.Tick()) printer.PrintNew();
            line->Tick();
        });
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
    guard.Rethrow();

    line->Close();
    reception.Stop();
    printer.PrintNew();

    const std::string source = "Device: " + request.device + "\nBytes received: " +
                               std::to_string(reception.BytesReceived()) +
                               "\nSeparators: " + std::to_string(reception.FrameEnds()) + "\n";
    PrintOutputs(request, decoder, source, printer, out);
    if (request.csv && !WriteCsvOrFallBack(decoder, request.csvFolder, err)) status = kExitFileError;
    return status;
}

}  // namespace kestrel
