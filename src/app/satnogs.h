// kestrel-decode and SatNOGS DB: its CSV export and its telemetry API into the
// mission archive.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "kissfile.h"
#include "packetwalker.h"
#include "request.h"

namespace kestrel {

// What is wrong with the SatNOGS options of a request; none when they go together.
std::optional<std::string> SatnogsUsage(const Request& request);

// --import-satnogs-csv and --fetch-satnogs. Returns the exit status.
int RunSatnogs(const Request& request, std::ostream& out, std::ostream& err);

// Hands frames with their time of reception to the decoder as a KISS log holds
// them: a type-9 frame of the time, then the frame as KISS type 0. What the archive
// keeps of one is what it keeps of the same bytes read from a KISS file.
class KissFeeder {
public:
    explicit KissFeeder(Decoder& decoder) : deframer_(decoder) {}
    void Feed(std::span<const uint8_t> frame, int64_t receivedMs);

private:
    KissDeframer deframer_;
    std::vector<uint8_t> bytes_;
};

}  // namespace kestrel
