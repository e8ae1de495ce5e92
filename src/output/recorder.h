// The recording of a live run: every byte received, written through as it arrives,
// into a file that did not exist before. A KISS stream is recorded as received,
// with a type-9 KISS frame before each data frame that holds its time of reception
// (8 bytes, big-endian milliseconds since 1970-01-01 UTC, as gr-satellites writes
// it), so the recording opens as a KISS log and decodes as the live run did. A
// serial stream is recorded as the raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "taps.h"

namespace kestrel {

// Cuts a received KISS stream at its FENDs and puts a reception-time frame before
// each data frame whose time is known; the bytes are otherwise passed on as they came. A frame is held
// until its FEND (its time is that of its last byte), so the stream is written a
// frame late. A frame cut off by a lost line is dropped, as reception drops it.
class KissTimeStamper {
public:
    // The bytes to write for these received ones.
    void Feed(const uint8_t* data, size_t size, std::optional<int64_t> unixMilliseconds, std::vector<uint8_t>& out);
    // The line was lost: the unended frame is dropped.
    void DropTail() {
        piece_.clear();
        passedOn_ = false;
    }
    // Reception ends: what is held is written as it came.
    void Finish(std::vector<uint8_t>& out);

private:
    std::vector<uint8_t> piece_;  // raw bytes since the last FEND
    bool lastOutWasFend_ = false;
    bool passedOn_ = false;  // the held frame grew too long and was written on without its time
};

class Recorder {
public:
    // Makes the file at path, which must not exist; none with the reason otherwise.
    static std::unique_ptr<Recorder> Create(const std::string& path, Framing framing, std::string& why);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Received bytes and their time (none: not known). False when the write
    // failed; the recorder then stops, and Error() says why.
    bool Write(const uint8_t* data, size_t size, std::optional<int64_t> unixMilliseconds);
    void LineLost();
    // Writes what is held and closes the file; false when that failed.
    bool Close();

    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }
    uint64_t BytesWritten() const { return written_; }

private:
    Recorder(std::string path, int fd, Framing framing) : path_(std::move(path)), fd_(fd), framing_(framing) {}
    bool WriteOut(const uint8_t* data, size_t size);

    std::string path_;
    int fd_;
    Framing framing_;
    KissTimeStamper stamper_;
    std::vector<uint8_t> out_;
    std::string error_;
    uint64_t written_ = 0;
};

// A recording attached to reception as its byte tap: every byte received is
// written with its time; the first write that fails ends the recording and is told
// to `failed`, once.
class RecordingTap final : public ByteTap {
public:
    RecordingTap(std::unique_ptr<Recorder> recorder, std::function<void(const std::string& why)> failed)
        : recorder_(std::move(recorder)), failed_(std::move(failed)) {}
    void Bytes(const uint8_t* data, size_t size, std::optional<int64_t> unixMilliseconds) override;
    void LineLost() override { recorder_->LineLost(); }
    const Recorder& recorder() const { return *recorder_; }
    // Closes the recording; why it failed at the end, or none when it went well or
    // failed before (that was told already).
    std::optional<std::string> End();

private:
    std::unique_ptr<Recorder> recorder_;
    std::function<void(const std::string&)> failed_;
};

// The first free name for a recording of a run started at unixSeconds (UTC) in
// folder: "20261212-213000.kss" (KISS) or "20261212-213000-serial.bin", then
// "20261212-213000-2.kss" and so on when a name is taken.
std::string RecordingPath(const std::string& folder, int64_t unixSeconds, Framing framing);

}  // namespace kestrel
