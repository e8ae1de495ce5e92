// Standard output with its errors kept.
#include "fdoutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "newfile.h"

namespace kestrel {

bool FdOutputBuffer::Drain() {
    int error = 0;
    if (!WriteAll(fd_, pbase(), static_cast<size_t>(pptr() - pbase()), error) && error_ == 0) error_ = error;
    // What could not be written is dropped: the failure is kept and said at the end.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdOutputBuffer::sync() { return Drain() ? 0 : -1; }

bool FdOutputBuffer::Close() {
    Drain();
    int error = 0;
    if (fd_ >= 0 && !CloseChecked(fd_, error) && error_ == 0) error_ = error;
    fd_ = -1;
    return error_ == 0;
}

std::string OutputFailure(std::ostream& out) {
    out.flush();
    auto* fd = dynamic_cast<FdOutputBuffer*>(out.rdbuf());
    if (fd != nullptr && fd->Error() != 0) return std::strerror(fd->Error());
    if (out.fail()) return "the output stream failed";
    return {};
}

}  // namespace kestrel
