// kestrel-decode's run in the test's own process: its status and what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "batch.h"

namespace kestrel::test {

struct BatchResult {
    int status;
    std::string out, err;
};

inline BatchResult Decode(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunBatch(args, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace kestrel::test
