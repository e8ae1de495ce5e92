// Recordings of live runs.
#include "recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "kiss.h"
#include "newfile.h"
#include "textformat.h"

namespace kestrel {

namespace {

// A held frame longer than any KISS frame a TNC sends is written on without a time.
constexpr size_t kLongestHeldPiece = 1 << 16;

}  // namespace

void KissTimeStamper::Feed(const uint8_t* data, size_t size, std::optional<int64_t> unixMilliseconds,
                           std::vector<uint8_t>& out) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte != FEND) {
            piece_.push_back(byte);
            if (piece_.size() >= kLongestHeldPiece) {
                out.insert(out.end(), piece_.begin(), piece_.end());
                piece_.clear();
                lastOutWasFend_ = false;
                passedOn_ = true;
            }
            continue;
        }
        // A data frame (command 0 for any port) gets its time first, when it has
        // one; the time frame's closing FEND opens the data frame.
        // A frame written on before its end keeps its bytes together: no time
        // frame goes into the middle of it.
        const auto type = EscapedPieceType(piece_);
        if (!passedOn_ && type && IsKissDataFrame(*type) && unixMilliseconds) {
            const std::vector<uint8_t> time = KissTimeFrame(*unixMilliseconds);
            out.insert(out.end(), time.begin() + (lastOutWasFend_ ? 1 : 0), time.end());
        }
        out.insert(out.end(), piece_.begin(), piece_.end());
        out.push_back(FEND);
        piece_.clear();
        lastOutWasFend_ = true;
        passedOn_ = false;
    }
}

void KissTimeStamper::Finish(std::vector<uint8_t>& out) {
    out.insert(out.end(), piece_.begin(), piece_.end());
    piece_.clear();
}

std::unique_ptr<Recorder> Recorder::Create(const std::string& path, Framing framing, std::string& why) {
    // A new file only: never through a link someone put at the name.
    const int fd = CreateNewFile(path, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<Recorder>(new Recorder(path, fd, framing));
}

Recorder::~Recorder() { Close(); }

bool Recorder::WriteOut(const uint8_t* data, size_t size) {
    int error = 0;
    if (error_.empty() && !WriteAll(fd_, data, size, error, &written_)) error_ = std::strerror(error);
    return error_.empty();
}

bool Recorder::Write(const uint8_t* data, size_t size, std::optional<int64_t> unixMilliseconds) {
    if (fd_ < 0 || !error_.empty()) return false;
    if (framing_ == Framing::Serial) return WriteOut(data, size);
    out_.clear();
    stamper_.Feed(data, size, unixMilliseconds, out_);
    return WriteOut(out_.data(), out_.size());
}

void Recorder::LineLost() { stamper_.DropTail(); }

bool Recorder::Close() {
    if (fd_ < 0) return error_.empty();
    out_.clear();
    stamper_.Finish(out_);
    if (error_.empty()) WriteOut(out_.data(), out_.size());
    int error = 0;
    if (!CloseChecked(fd_, error) && error_.empty()) error_ = std::strerror(error);
    fd_ = -1;
    return error_.empty();
}

void RecordingTap::Bytes(const uint8_t* data, size_t size, std::optional<int64_t> unixMilliseconds) {
    if (!recorder_->Failed() && !recorder_->Write(data, size, unixMilliseconds) && failed_)
        failed_(recorder_->Error());
}

std::optional<std::string> RecordingTap::End() {
    const bool alreadyFailed = recorder_->Failed();
    if (recorder_->Close() || alreadyFailed) return std::nullopt;
    return recorder_->Error();
}

std::string RecordingPath(const std::string& folder, int64_t unixSeconds, Framing framing) {
    // The UTC date and time of the start, as the file name's stamp.
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string suffix = framing == Framing::Kiss ? ".kss" : "-serial.bin";
    namespace fs = std::filesystem;
    std::error_code ec;
    for (int n = 1;; ++n) {
        std::string name = stamp;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += suffix;
        const fs::path path = fs::path(folder) / name;
        if (!fs::exists(fs::symlink_status(path, ec))) return path.string();
    }
}

}  // namespace kestrel
