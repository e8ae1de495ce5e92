// Test helper: generated frames as the archive is given them.
#pragma once

#include <vector>

#include "framerecords.h"
#include "generator.h"

namespace kestrel::test {

// Frames of the sample generator, each its own, as the KISS deframer hands them
// on (the type byte at index 1), from a file of no time of reception.
inline std::vector<archive::ArchiveFrame> MakeFrames(size_t count, uint64_t seed = 1,
                                                     uint32_t start = gen::kDefaultStartTime) {
    gen::Options options;
    options.frames = count;
    options.seed = seed;
    options.startTime = start;
    options.repeatProbability = 0;
    std::vector<archive::ArchiveFrame> frames;
    for (const auto& image : gen::GenerateFrames(options)) {
        archive::ArchiveFrame frame;
        frame.bytes.assign(image.begin() + 1, image.end());
        frame.first = 1;
        frame.length = static_cast<int32_t>(frame.bytes.size());
        frame.source = "pass.kss";
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace kestrel::test
