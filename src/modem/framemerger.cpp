/*
 * Holds frames and failed FCS checks back until no decoder can still report the same transmission;
 * both queues stay sorted by end sample, and Release settles failures before passing frames on.
 */
#include "framemerger.h"

#include <algorithm>

namespace kestrel::modem {

void FrameMerger::Offer(const std::vector<uint8_t>& bytes, uint64_t endSample) {
    for (const ReceivedFrame& frame : pending_)
        if (Near(frame.endSample, endSample) && frame.bytes == bytes) return;
    // upper_bound places a frame after any that ended at the same sample, so equal ends keep their
    // arrival order.
    auto at = std::upper_bound(pending_.begin(), pending_.end(), endSample,
                               [](uint64_t end, const ReceivedFrame& f) { return end < f.endSample; });
    pending_.insert(at, ReceivedFrame{bytes, endSample});
}

void FrameMerger::OfferFailure(uint64_t endSample) {
    auto at = std::upper_bound(pendingFailures_.begin(), pendingFailures_.end(), endSample);
    pendingFailures_.insert(at, endSample);
}

bool FrameMerger::NearGoodFrame(uint64_t endSample) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const ReceivedFrame& f) { return Near(f.endSample, endSample); }) ||
           std::any_of(recentEnds_.begin(), recentEnds_.end(), [&](uint64_t end) { return Near(end, endSample); });
}

void FrameMerger::Release(uint64_t now, std::vector<ReceivedFrame>& out) {
    // With a window of 10, a frame ending at 100 leaves only once now passes 120; UINT64_MAX
    // releases everything.
    auto ripe = [&](uint64_t end) { return now == UINT64_MAX || end + 2 * window_ < now; };
    // Failures first, while the good frames near them are still known.
    while (!pendingFailures_.empty() && ripe(pendingFailures_.front())) {
        const uint64_t end = pendingFailures_.front();
        pendingFailures_.pop_front();
        // A failure near a good frame, or near the last counted failure, is the same transmission
        // and is not counted again.
        if (NearGoodFrame(end) || (anyFailure_ && Near(lastFailure_, end))) continue;
        ++failures_;
        anyFailure_ = true;
        lastFailure_ = end;
    }
    while (!pending_.empty() && ripe(pending_.front().endSample)) {
        recentEnds_.push_back(pending_.front().endSample);
        // Only the eight latest ends are kept for matching failures.
        if (recentEnds_.size() > 8) recentEnds_.pop_front();
        out.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
}

}  // namespace kestrel::modem
