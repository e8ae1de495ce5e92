// kestrel-decode --limits: each decoded value outside a limit as a line, and the
// yellow and red counts for the summary and the exit status.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "limitsfile.h"
#include "packetwalker.h"
#include "request.h"

namespace kestrel {

class LimitReporter final : public RecordTap {
public:
    // Reads request.limitsFile and says its bad lines on err; none without
    // --limits, or with failed set when the file cannot be read.
    static std::unique_ptr<LimitReporter> Start(const Request& request, std::ostream& out, std::ostream& err,
                                                bool& failed);
    LimitReporter(Limits limits, std::ostream& out, bool flushEach);

    void Attach(Decoder& decoder) { decoder.recordTap = this; }
    void RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp) override;

    int64_t Yellow() const { return yellow_; }
    int64_t Red() const { return red_; }
    // "Limit violations: 2 yellow, 1 red"
    void PrintCounts() const;
    // The run's status, raised to kExitRedLimit when it was fine and a red limit was crossed.
    int Status(int status) const { return status == kExitOk && red_ > 0 ? kExitRedLimit : status; }

private:
    struct Watched {
        int slot;
        int valueIndex;
    };
    Limits limits_;
    std::ostream& out_;
    bool flushEach_;
    std::array<std::vector<Watched>, kTableCount> watched_;  // per table, the slots with limits
    int64_t yellow_ = 0;
    int64_t red_ = 0;
};

}  // namespace kestrel
