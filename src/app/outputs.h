// What kestrel-decode prints and writes: the logs (printed as the decoding goes
// when they can be), the packet-id counts, a summary, and the CSV files.
#pragma once

#include <ostream>
#include <string>

#include "packetwalker.h"
#include "request.h"

namespace kestrel {

// Prints the log asked for first as the decoding goes, and keeps in the decoder
// only what is still to be printed: memory does not grow with the frames decoded
// beyond the logs that must wait for their turn. Live, the packet log is printed
// as it comes wherever it stands among the outputs, and so is the frame log when
// it is the only log asked for.
class LogPrinter {
public:
    LogPrinter(const Request& request, Decoder& decoder, std::ostream& out, bool live);
    // Prints the streamed log's new lines and forgets them.
    void PrintNew();
    bool Streams(Output output) const { return streamed_ && *streamed_ == output; }

private:
    Decoder& decoder_;
    std::ostream& out_;
    std::optional<Output> streamed_;
};

// Prints the packet log from line `from` on, each line ended by LF; returns the
// index after the last line printed.
size_t PrintPacketLog(const Decoder& decoder, std::ostream& out, size_t from = 0);
// Prints the frame log from line `from` on as the window holds it, each line ended by CR LF.
size_t PrintFrameLog(const Decoder& decoder, std::ostream& out, size_t from = 0);

// The outputs asked for, in their order, but for the streamed log. Without any
// output option, the summary, which opens with `source` (what was decoded).
void PrintOutputs(const Request& request, const Decoder& decoder, const std::string& source,
                  const LogPrinter& printer, std::ostream& out);

// Writes the CSV files; says each error on err. Returns whether all were written.
bool WriteCsv(const Decoder& decoder, const std::string& folder, std::ostream& err);
// For each table that held more records than it kept, a line on what its CSV file holds.
void SayCsvRecordsNotKept(const Decoder& decoder, std::ostream& err);

}  // namespace kestrel
