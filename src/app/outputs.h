// What kestrel-decode prints and writes once the decoding is done: the logs, the
// packet-id counts, a summary, and the CSV files.
#pragma once

#include <ostream>
#include <string>

#include "packetwalker.h"
#include "request.h"

namespace kestrel {

// Prints the packet log from line `from` on, each line ended by LF; returns the
// index after the last line printed.
size_t PrintPacketLog(const Decoder& decoder, std::ostream& out, size_t from = 0);
// Prints the frame log as the window holds it, each line ended by CR LF.
void PrintFrameLog(const Decoder& decoder, std::ostream& out);

// The outputs asked for, in their order; the packet log is left out when it was
// printed while decoding. Without any output option, the summary, which opens with
// `source` (what was decoded). Returns the exit status of the writing.
int PrintOutputs(const Request& request, const Decoder& decoder, const std::string& source, bool packetLogPrinted,
                 std::ostream& out, std::ostream& err);

}  // namespace kestrel
