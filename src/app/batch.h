// The batch decoder behind kestrel-decode: decodes files on one decoder state and
// prints logs, counts, a summary or CSV files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kestrel {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;

// args excludes the program name. Returns the exit status.
int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrel
