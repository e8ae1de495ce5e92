// Fuzz harness for the loader of the shared archive's queue: whatever a queue file
// holds, its sound entries and its damaged stretches cover the part not taken
// byte for byte (nothing is passed over unsaid, only the end may be cut off), and
// the sound frames, written afresh as the loader writes a damaged queue afresh,
// read back sound and unchanged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "diskqueue.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    using namespace kestrel::archive;
    const std::span<const uint8_t> file(data, size);
    const QueueScan scan = ScanQueue(file);
    if (scan.kind != QueueScan::Kind::Queue) return 0;

    uint64_t at = scan.start;
    size_t entry = 0, damage = 0;
    while (at < size) {
        if (entry < scan.waiting.size() && scan.waiting[entry].at == at) {
            at = scan.waiting[entry++].end;
        } else {
            fuzz::Require(damage < scan.damaged.size() && scan.damaged[damage].at == at && scan.damaged[damage].size > 0);
            fuzz::Require(!scan.damaged[damage].cutOff || damage + 1 == scan.damaged.size());
            at += scan.damaged[damage++].size;
        }
    }
    fuzz::Require(at == size && entry == scan.waiting.size() && damage == scan.damaged.size());

    std::vector<ArchiveFrame> frames;
    for (const QueueScan::Entry& sound : scan.waiting) frames.push_back(QueueFrame(file, sound));
    std::vector<uint8_t> image = QueueHeader(QueueHeader(0, 0).size(), 0);
    AppendEntries(image, frames, 0);
    const QueueScan again = ScanQueue(image);
    fuzz::Require(again.kind == QueueScan::Kind::Queue && !again.NeedsRewrite());
    fuzz::Require(again.waiting.size() == frames.size() && again.Lost() == 0 && again.CutOff() == 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        const ArchiveFrame read = QueueFrame(image, again.waiting[i]);
        fuzz::Require(read.bytes == frames[i].bytes && read.first == frames[i].first &&
                      read.length == frames[i].length && read.receivedMs == frames[i].receivedMs &&
                      read.source == frames[i].source && read.station == frames[i].station);
    }
    return 0;
}
