// The archive of a kestrel-decode run, and its queries.
#include "archiving.h"

#include <filesystem>
#include <fstream>

#include "archivequery.h"

namespace kestrel {

// sink_ is built from *writer_. This works because writer_ is declared before sink_ and so is
// initialised first; sink_ is also destroyed before writer_.
Archiving::Archiving(std::unique_ptr<archive::ArchiveWriter> writer, std::ostream& err)
    : writer_(std::move(writer)), sink_(*writer_), err_(err) {}

// failed is reset first, so a null result with failed false means no archive was asked for. The
// constructor is private, hence the plain new.
std::unique_ptr<Archiving> Archiving::Start(const Request& request, std::ostream& err, bool& failed) {
    failed = false;
    if (!request.Archiving()) return nullptr;
    std::string why;
    auto writer = archive::ArchiveWriter::Open(request.archive, why);
    if (!writer) {
        err << "kestrel-decode: cannot use the archive " << why << "\n";
        failed = true;
        return nullptr;
    }
    std::unique_ptr<Archiving> archiving(new Archiving(std::move(writer), err));
    archiving->SayMessages();
    return archiving;
}

void Archiving::SayMessages() {
    for (const std::string& message : writer_->TakeMessages()) err_ << "kestrel-decode: " << message << std::endl;
}

// The sink is flushed first so its held frames reach the writer before the writer finishes.
// Messages raised during the wait are said afterwards.
bool Archiving::Finish(double waitSeconds) {
    sink_.Flush();
    const bool ok = writer_->Finish(waitSeconds);
    SayMessages();
    return ok;
}

// ReadTimeSpan gives a reason only on failure; none means span was filled or left as it was.
bool ReadArchiveSpan(const Request& request, int64_t span[2], std::ostream& err) {
    const auto why = ReadTimeSpan(request, span);
    if (why) err << "kestrel-decode: " << *why << "\n";
    return !why;
}

int RunArchiveQuery(const Request& request, std::ostream& out, std::ostream& err) {
    std::string why;
    std::optional<int> slot;
    // The defaults cover every int32 stamp, so a query without --from or --to reads all records.
    int64_t span[2] = {INT32_MIN, INT32_MAX};
    // The channel and the span are checked before the archive is opened, so a usage mistake exits
    // with kExitUsage without touching a file.
    if (!request.archiveStats) {
        slot = ChannelByName(request.queryChannel, why);
        if (!slot) {
            err << "kestrel-decode: " << why << "\n";
            return kExitUsage;
        }
        if (!ReadArchiveSpan(request, span, err)) return kExitUsage;
    }
    // Reading creates and changes nothing: a mistyped path is said, not made.
    auto opened = archive::Archive::OpenToRead(request.archive, why);
    if (!opened) {
        err << "kestrel-decode: cannot use the archive " << why << "\n";
        return kExitFileError;
    }
    if (request.archiveStats) {
        const auto stats = opened->Stats(why);
        if (!stats) {
            err << "kestrel-decode: " << why << "\n";
            return kExitFileError;
        }
        PrintStats(*stats, opened->Where(), out);
        return kExitOk;
    }
    std::ofstream file;
    // "-" as the CSV target, or no --csv at all, sends the rows to out.
    const bool toFile = request.csv && request.csvFolder != "-";
    if (toFile) {
        // The export never replaces a file.
        std::error_code ec;
        // symlink_status makes even a dangling link count as existing.
        if (std::filesystem::exists(std::filesystem::symlink_status(request.csvFolder, ec))) {
            err << "kestrel-decode: " << request.csvFolder << " exists already; the export never replaces a file\n";
            return kExitFileError;
        }
        // Binary mode sends the CR LF line ends unchanged.
        file.open(request.csvFolder, std::ios::binary | std::ios::trunc);
        if (!file) {
            err << "kestrel-decode: cannot write " << request.csvFolder << "\n";
            return kExitFileError;
        }
    }
    // slot is set here, because the archiveStats case has already returned.
    const auto rows = WriteChannelCsv(*opened, *slot, span[0], span[1], toFile ? file : out, why);
    if (!rows) {
        err << "kestrel-decode: " << why << "\n";
        return kExitFileError;
    }
    if (toFile) {
        // Closing flushes the last bytes, so the state is checked after close to catch a failed
        // final write.
        file.close();
        if (!file) {
            err << "kestrel-decode: cannot write " << request.csvFolder << "\n";
            return kExitFileError;
        }
    }
    return kExitOk;
}

}  // namespace kestrel
