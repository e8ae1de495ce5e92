// The batch decoder.
#include "batch.h"

#include "archiving.h"
#include "eventloop.h"
#include "fdoutput.h"
#include "filecommands.h"
#include "intake.h"
#include "limitcheck.h"
#include "livecommand.h"
#include "outputs.h"
#include "satnogs.h"
#include "sharing.h"
#include "stopsignals.h"

namespace kestrel {

namespace {

// The file commands show nothing on the command line but a file that could not be
// read; the streamed log is printed after each chunk read. Each file's frames
// enter the run's intake with the file as their source.
class CommandLineViews final : public FileCommandViews {
public:
    CommandLineViews(std::ostream& err, LogPrinter& printer, live::Intake& intake, std::string station)
        : err_(err), printer_(printer), intake_(intake), station_(std::move(station)) {}
    std::unique_ptr<FrameEntry> EntryFor(const std::string& path) override { return intake_.Open(path, station_); }
    void Progress(uint64_t, uint64_t) override { printer_.PrintNew(); }
    void AfterFile() override { printer_.PrintNew(); }
    void FileFailed(const std::string& path, const std::string& why) override {
        err_ << "kestrel-decode: cannot read " << path << ": " << why << "\n";
        failed_ = true;
    }
    bool Failed() const { return failed_; }

private:
    std::ostream& err_;
    LogPrinter& printer_;
    live::Intake& intake_;
    std::string station_;
    bool failed_ = false;
};

// Each FILE as its own command, in the order given, as successive commands in the
// window would decode them.
int DecodeFiles(const Request& request, std::ostream& out, std::ostream& err) {
    // Sharing is checked before anything is read, and runs in an event loop.
    std::optional<EventLoopOwner> loopOwner;
    std::unique_ptr<link::SidsSharing> sharing;
    if (request.Sharing()) {
        loopOwner.emplace();
        std::string why;
        sharing = MakeSharing(request, out, why);
        if (!sharing) {
            err << "kestrel-decode: nothing is shared: " << why << "\n";
            return kExitUsage;
        }
        QObject::connect(sharing.get(), &link::SidsSharing::Message, sharing.get(),
                         [&err](const QString& text) { err << "kestrel-decode: " << text.toStdString() << "\n"; });
    }
    int limitsStatus = kExitOk;
    const auto limits = LimitReporter::Start(request, out, err, limitsStatus);
    if (limitsStatus != kExitOk) return limitsStatus;
    bool archiveFailed = false;
    const auto archiving = Archiving::Start(request, err, archiveFailed);
    if (archiveFailed) return kExitFileError;
    Decoder decoder;
    live::Intake intake(decoder);
    if (limits) intake.AddListener(*limits);
    if (archiving) intake.AddSink(archiving->Sink());
    std::optional<live::SharingSink> shared;
    if (sharing) intake.AddSink(shared.emplace(sharing->Sharer()));
    LogPrinter printer(request, decoder, out, false);
    CommandLineViews views(err, printer, intake, request.callsign);
    for (const std::string& file : request.files) {
        const FileChooser chosen = [&file] { return std::optional<std::vector<std::string>>({file}); };
        if (KindOfPath(file) == FileKind::HexDump) OpenTextFile(decoder, views, chosen);
        else OpenKissFile(decoder, views, chosen);
    }
    printer.PrintNew();
    if (archiving) intake.RemoveSink(archiving->Sink());
    const bool archived = !archiving || archiving->Finish(10.0);
    if (request.import) {
        const auto counts = archiving->Counts();
        out << "Files: " << request.files.size() << "\nFrames archived: " << counts.frames << " (" << counts.newFrames
            << " new)\nRecords archived: " << counts.records << "\n";
    } else {
        PrintOutputs(request, decoder, "Files: " + std::to_string(request.files.size()) + "\n", printer, out);
        if (limits) limits->PrintCounts();
    }
    int status = views.Failed() || !archived ? kExitFileError : kExitOk;
    if (request.csv) {
        // Tables of a run that missed an input would replace a whole export with a part.
        if (views.Failed()) {
            err << "kestrel-decode: the CSV files were not written, as an input could not be read; "
                << request.csvFolder << " is left as it was\n";
        } else if (!WriteCsv(decoder, request.csvFolder, err)) {
            status = kExitFileError;
        } else {
            SayCsvRecordsNotKept(decoder, err);
        }
    }
    if (sharing) {
        // The outputs are out before the wait, which a stop signal ends.
        out.flush();
        const StopSignals stop;
        FinishSharing(*sharing, request, err, &stop);
    }
    return limits ? limits->Status(status) : status;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto parsed = ParseRequest(args);
    int status = kExitOk;
    if (const Answer* answer = std::get_if<Answer>(&parsed)) {
        (answer->status == kExitOk ? out : err) << answer->text;
        status = answer->status;
    } else {
        const Request& request = std::get<Request>(parsed);
        status = request.Satnogs()        ? RunSatnogs(request, out, err)
                 : request.ArchiveQuery() ? RunArchiveQuery(request, out, err)
                 : request.ArchiveLimitCheck() ? RunArchiveLimits(request, out, err)
                 : request.Live()       ? RunLive(request, out, err)
                                        : DecodeFiles(request, out, err);
    }
    if (const std::string why = OutputFailure(out); !why.empty()) {
        err << "kestrel-decode: cannot write to standard output: " << why << "\n";
        status = kExitFileError;
    }
    return status;
}

}  // namespace kestrel
