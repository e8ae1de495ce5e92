// Standard output as a stream that remembers why a write failed, and checks the
// close too: a full disk or a closed pipe is said and ends with exit status 1.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

namespace kestrel {

class FdOutputBuffer final : public std::streambuf {
public:
    explicit FdOutputBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    ~FdOutputBuffer() override { sync(); }
    FdOutputBuffer(const FdOutputBuffer&) = delete;
    FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

    // The errno of the first write that failed, 0 while all went well.
    int Error() const { return error_; }
    // Writes what is left and closes the descriptor; false with Error() set when
    // either failed.
    bool Close();

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Drain();

    int fd_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

// Why writing to out failed: the reason when the stream is an FdOutputBuffer that
// knows it, a general one otherwise; empty when nothing failed. Flushes first.
std::string OutputFailure(std::ostream& out);

}  // namespace kestrel
