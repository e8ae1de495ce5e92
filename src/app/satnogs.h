// kestrel-decode and SatNOGS DB: its CSV export and its telemetry API into the
// mission archive.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "request.h"

namespace kestrel {

// What is wrong with the SatNOGS options of a request; none when they go together.
std::optional<std::string> SatnogsUsage(const Request& request);

// --import-satnogs-csv and --fetch-satnogs. Returns the exit status.
int RunSatnogs(const Request& request, std::ostream& out, std::ostream& err);

}  // namespace kestrel
