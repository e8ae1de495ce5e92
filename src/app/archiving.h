// kestrel-decode and the mission archive: the archive a run writes to, a sink of
// the run's intake, and the queries of --query and --archive-stats.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "request.h"
#include "sinks.h"
#include "writer.h"

namespace kestrel {

class Archiving {
public:
    // The archive the request asks for, opened before anything is received or
    // read; none when it asks for none. failed: it was asked for and cannot be
    // opened (said on err).
    static std::unique_ptr<Archiving> Start(const Request& request, std::ostream& err, bool& failed);

    // The sink to add to the run's intake; removed from it before Finish.
    live::ArchiveSink& Sink() { return sink_; }
    // Says on err what the archive has to say (a database gone or back).
    void SayMessages();
    // Writes what is left, waiting up to waitSeconds for a shared archive that is
    // away. False when frames could not be written or wait in the queue.
    bool Finish(double waitSeconds);
    archive::WriteCounts Counts() { return writer_->Counts(); }

private:
    Archiving(std::unique_ptr<archive::ArchiveWriter> writer, std::ostream& err);
    std::unique_ptr<archive::ArchiveWriter> writer_;
    live::ArchiveSink sink_;
    std::ostream& err_;
};

// --query and --archive-stats. Returns the exit status.
// --from and --to into span (left as they are when not given); false, said on
// err, when one is no time or --to comes before --from.
bool ReadArchiveSpan(const Request& request, int64_t span[2], std::ostream& err);
int RunArchiveQuery(const Request& request, std::ostream& out, std::ostream& err);

}  // namespace kestrel
