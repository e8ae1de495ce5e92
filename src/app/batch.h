// kestrel-decode: decodes recordings, or a live TNC stream, on one decoder state and
// prints logs, counts, a summary or CSV files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "request.h"

namespace kestrel {

// args excludes the program name. Returns the exit status.
int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrel
