// The file link.
#include "filelink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::link {

FileLink::FileLink(QString path, QObject* parent) : ByteLink(parent), path_(std::move(path)) {}

FileLink::~FileLink() { Close(); }

void FileLink::Open() {
    Close();
    const QByteArray name = path_.toLocal8Bit();
    // Non-blocking, so a read when the notifier fires never stalls the event loop; O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    int error = fd < 0 ? errno : 0;
    // A directory opens read-only without error, so fstat catches it and it is reported as EISDIR.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
    if (error != 0) {
        if (fd >= 0) ::close(fd);
        const QString why = QString::fromLocal8Bit(std::strerror(error));
        SetState(State::Failed, QStringLiteral("Cannot open %1: %2").arg(path_, why), why);
        return;
    }
    fd_ = fd;
    // Fires whenever the descriptor has bytes or an end to read, which OnReadable handles.
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &FileLink::OnReadable);
    SetState(State::Open, QString());
}

void FileLink::Close() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    SetState(State::Off, QString());
}

void FileLink::OnReadable() {
    char chunk[1 << 16];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
        emit BytesArrived(QByteArray(chunk, static_cast<qsizetype>(n)));
        return;
    }
    // Nothing to read just now: wait for the next notification.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The end of the stream, or a read that failed: the link is done.
    const QString why = n == 0 ? QStringLiteral("end of stream") : QString::fromLocal8Bit(std::strerror(errno));
    notifier_.reset();
    ::close(fd_);
    fd_ = -1;
    // At end of stream the reason stays empty, as ByteLink's Reason expects for an ended stream.
    SetState(State::Failed, QStringLiteral("%1: %2").arg(path_, why), n == 0 ? QString() : why);
    emit Lost();
}

}  // namespace kestrel::link
