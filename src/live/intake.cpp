// The intake.
#include "intake.h"

#include <algorithm>

namespace kestrel::live {

void Intake::AddSink(FrameSink& sink) {
    // Adding a sink twice keeps one entry, so it takes each frame only once.
    if (std::find(sinks_.begin(), sinks_.end(), &sink) == sinks_.end()) sinks_.push_back(&sink);
}

void Intake::RemoveSink(FrameSink& sink) {
    // The sink's gathered bunch is handed on before it leaves, so nothing it held is lost.
    sink.Flush();
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), &sink), sinks_.end());
}

void Intake::AddListener(RecordsListener& listener) {
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
        listeners_.push_back(&listener);
}

void Intake::RemoveListener(RecordsListener& listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

void Intake::Enter(Framing framing, const Provenance& provenance) {
    // The records are gathered only for someone who takes them: past 1000 records
    // a table's newest payload then stays undecoded, as the decoder alone leaves it.
    const bool gather =
        !listeners_.empty() || std::any_of(sinks_.begin(), sinks_.end(), [](const FrameSink* s) { return s->NeedsRecords(); });
    // records_ is filled only between Begin and End; without them, frame.records stays null.
    if (gather) records_.Begin(decoder_);
    decoder_.HandleFrame();
    if (gather) records_.End();
    // With no takers, the frame is still decoded, so the decoder's state stays current.
    if (sinks_.empty() && listeners_.empty()) return;
    for (RecordsListener* listener : listeners_) listener->FrameRecords(records_);
    IntakeFrame frame;
    frame.bytes = std::span<const uint8_t>(decoder_.FrameBuffer).subspan(static_cast<size_t>(decoder_.hexFirst),
                                                                           static_cast<size_t>(decoder_.hexCount));
    frame.first = decoder_.hexFirst;
    frame.length = decoder_.FrameLength;
    frame.framing = framing;
    frame.provenance = &provenance;
    frame.records = gather ? &records_ : nullptr;
    for (FrameSink* sink : sinks_) sink->Take(frame);
}

void Intake::EnterKissData(std::span<const uint8_t> frame, const Provenance& provenance) {
    struct Given final : FrameEntry {
        Given(Intake& intake, const Provenance& provenance) : FrameEntry(intake.decoder_), intake_(intake), provenance_(provenance) {}
        // The time the entry gives is ignored: the frame's own provenance, time included, goes in.
        void Enter(Framing framing, std::optional<int64_t>) override { intake_.Enter(framing, provenance_); }
        Intake& intake_;
        const Provenance& provenance_;
    } given(*this, provenance);
    given.EnterKissData(frame, provenance.receivedMs);
}

void Intake::Flush() {
    for (FrameSink* sink : sinks_) sink->Flush();
}

Intake::Way::Way(Intake& intake, std::string source, std::string station, bool shared)
    : FrameEntry(intake.decoder()), intake_(intake) {
    provenance_.source = std::move(source);
    provenance_.station = std::move(station);
    provenance_.shared = shared;
}

void Intake::Way::Enter(Framing framing, std::optional<int64_t> receivedMs) {
    // Each frame overwrites the time of the frame before it, and an absent time clears it.
    provenance_.receivedMs = receivedMs;
    intake_.Enter(framing, provenance_);
}

}  // namespace kestrel::live
