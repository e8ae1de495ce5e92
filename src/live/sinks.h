// The sinks of the intake that pass frames on: to the mission archive's writer
// thread, with the records the decoder made; to the sharing, with their time.
#pragma once

#include <vector>

#include "framesharer.h"
#include "intake.h"
#include "writer.h"

namespace kestrel::live {

// Frames with their provenance and, when the decoder's records are the frame's
// own, those records: the archive then decodes nothing again. A file's frames go
// to the writer in batches packed into a few buffers, everything when the intake
// is flushed.
class ArchiveSink final : public FrameSink {
public:
    explicit ArchiveSink(archive::ArchiveWriter& writer) : writer_(writer) {}
    ~ArchiveSink() override { Flush(); }
    void Take(const IntakeFrame& frame) override;
    bool NeedsRecords() const override { return true; }
    void Flush() override;

private:
    static constexpr size_t kBatchFrames = 1024;
    archive::ArchiveWriter& writer_;
    archive::FrameBatch batch_;
};

// Frames to share, with their time of reception; frames of an origin not to be
// shared (files opened in the window) are left out.
class SharingSink final : public FrameSink {
public:
    explicit SharingSink(FrameSharer& sharer) : sharer_(sharer) {}
    void Take(const IntakeFrame& frame) override;

private:
    FrameSharer& sharer_;
};

}  // namespace kestrel::live
