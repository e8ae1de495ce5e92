// Link making.
#include "links.h"

#include <fcntl.h>
#include <unistd.h>

#include "audiolink.h"
#include "filelink.h"
#include "linksettings.h"
#include "seriallink.h"

namespace kestrel::link {

std::unique_ptr<ByteLink> MakeDeviceLink(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    bool terminal = false;
    // Opened only to test for a terminal, non-blocking so a pipe without a writer does not hang
    // here; a path that cannot be opened becomes a FileLink, whose Open reports the error.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        terminal = ::isatty(fd) != 0;
        ::close(fd);
    }
    if (terminal) return std::make_unique<SerialLink>(path);
    return std::make_unique<FileLink>(path);
}

std::unique_ptr<ByteLink> MakeLink(const LinkSettings& settings) {
    // Only the device name and modem are taken; the sample rate stays 0, so the device uses its
    // own rate.
    if (settings.kind == LinkSettings::Kind::KissTcp) return std::make_unique<TcpKissLink>(settings.tcp);
    if (settings.kind == LinkSettings::Kind::Audio) {
        AudioInput input;
        input.device = settings.audioDevice.toStdString();
        input.modem = settings.modem;
        return std::make_unique<AudioLink>(input);
    }
    // Any other kind is a serial port.
    return std::make_unique<SerialLink>(settings.serialPort);
}

}  // namespace kestrel::link
