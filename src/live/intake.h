// The one way every frame comes in, whatever its origin (a live link, a file, the
// SatNOGS network): a frame enters once, with its framing and where and when it
// was received; the intake hands it to the decoder, then the frame with the
// records the decoder made of it to its sinks (the archive, the sharing) and the
// records to its listeners (the limit monitor). Each origin enters by a way of its
// own that carries its provenance, so where a frame came from is never a mode
// that another origin could find switched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decodedrecords.h"
#include "frameentry.h"
#include "framing.h"
#include "packetwalker.h"

namespace kestrel::live {

// Where and when a frame was received.
struct Provenance {
    std::optional<int64_t> receivedMs;  // milliseconds since 1970 UTC; none when not known
    std::string source;                 // a link's address, a file's path, a server's: never user information
    std::string station;                // the call sign of the station that heard it; empty: not given
    bool shared = true;                 // false: the sharing leaves it out (files opened in the window)
};

// What an intake hands its sinks: valid during the call only.
struct IntakeFrame {
    std::span<const uint8_t> bytes;  // as the decoder's buffer holds them from index `first`
    int first = 0;                   // 1 for KISS (the type byte first), 0 for the serial stream and hex dumps
    int32_t length = 0;              // all of the frame's bytes, also those the buffer leaves out
    Framing framing = Framing::Kiss;
    const Provenance* provenance = nullptr;
    const DecodedRecords* records = nullptr;  // none unless a sink needs them
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void Take(const IntakeFrame& frame) = 0;
    // Whether it needs each frame's records with their values.
    virtual bool NeedsRecords() const { return false; }
    // Hands on what it gathers in bunches: an origin's frames have ended for now.
    virtual void Flush() {}
};

class Intake {
public:
    explicit Intake(Decoder& decoder) : decoder_(decoder) {}
    Decoder& decoder() const { return decoder_; }

    // Sinks and listeners must outlive their place here.
    void AddSink(FrameSink& sink);
    void RemoveSink(FrameSink& sink);
    void AddListener(RecordsListener& listener);
    void RemoveListener(RecordsListener& listener);

    // The way in for the frames of one origin, for its readers: each frame enters
    // with the time its reader gives (the arrival of its last byte live; a KISS
    // time frame before it in a recording) and the way's source and station.
    class Way final : public FrameEntry {
    public:
        Way(Intake& intake, std::string source, std::string station, bool shared = true);
        void Enter(Framing framing, std::optional<int64_t> receivedMs) override;
        void SetStation(std::string station) { provenance_.station = std::move(station); }
        void SetSource(std::string source) { provenance_.source = std::move(source); }

    private:
        Intake& intake_;
        Provenance provenance_;
    };
    std::unique_ptr<Way> Open(std::string source, std::string station, bool shared = true) {
        return std::make_unique<Way>(*this, std::move(source), std::move(station), shared);
    }

    // A frame whose provenance comes with it (a SatNOGS DB frame: its time and its
    // station are data): a KISS data frame, entered as the same bytes read from a
    // KISS log are.
    void EnterKissData(std::span<const uint8_t> frame, const Provenance& provenance);

    // The frame placed in the decoder's buffer is handed on.
    void Enter(Framing framing, const Provenance& provenance);
    // Every sink hands on what it gathered.
    void Flush();

private:
    Decoder& decoder_;
    std::vector<FrameSink*> sinks_;
    std::vector<RecordsListener*> listeners_;
    DecodedRecords records_;
};

}  // namespace kestrel::live
