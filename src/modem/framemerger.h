// Several decoders listen to the same audio at once (slicers with different tone
// weights or thresholds), so one transmission is often decoded more than once. The
// merger keeps one of each: a frame whose bytes equal a frame that ended within a
// few bits of it is the same transmission. Frames leave in the order they ended,
// once no other decoder can still bring the same one. Failed FCS checks are merged
// the same way, and one at the place of a good frame is no failure at all.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace kestrel::modem {

struct ReceivedFrame {
    std::vector<uint8_t> bytes;  // the frame as a KISS TNC hands it over: no flags, no FCS
    uint64_t endSample = 0;      // the input sample at which its closing flag ended
    bool operator==(const ReceivedFrame&) const = default;
};

class FrameMerger {
public:
    // window: how far apart (in samples) two decodings of one transmission may end.
    explicit FrameMerger(uint64_t window) : window_(window) {}

    void Offer(const std::vector<uint8_t>& bytes, uint64_t endSample);
    void OfferFailure(uint64_t endSample);
    // Appends to out the frames that ended more than the window before now.
    void Release(uint64_t now, std::vector<ReceivedFrame>& out);
    void ReleaseAll(std::vector<ReceivedFrame>& out) { Release(UINT64_MAX, out); }
    uint64_t Failures() const { return failures_; }

private:
    bool Near(uint64_t a, uint64_t b) const { return (a > b ? a - b : b - a) <= window_; }
    bool NearGoodFrame(uint64_t endSample) const;

    uint64_t window_;
    std::deque<ReceivedFrame> pending_;  // in order of endSample
    std::deque<uint64_t> pendingFailures_;
    std::deque<uint64_t> recentEnds_;    // good frames released lately
    uint64_t lastFailure_ = 0;
    bool anyFailure_ = false;
    uint64_t failures_ = 0;
};

}  // namespace kestrel::modem
