// Which link live reception uses, as conf.ini and the TNC settings name it: a
// serial port, a software TNC's KISS over TCP, or a sound card with a modem.
#pragma once

#include <QString>

#include <memory>

#include "bytelink.h"
#include "demodulator.h"
#include "framing.h"
#include "tcpkisslink.h"

namespace kestrel::link {

struct LinkSettings {
    enum class Kind { Serial, KissTcp, Audio };
    Kind kind = Kind::Serial;
    QString serialPort;
    HostPort tcp;
    QString audioDevice = QStringLiteral("default");  // an ALSA capture device
    modem::Modem modem = modem::Modem::Afsk1200;

    // A sound card's demodulator hands its frames on as a KISS TNC does.
    Framing framing() const { return kind == Kind::Serial ? Framing::Serial : Framing::Kiss; }
    // "/dev/ttyUSB0", "127.0.0.1:8001" or the sound device's name
    QString Text() const {
        return kind == Kind::KissTcp ? tcp.Text() : kind == Kind::Audio ? audioDevice : serialPort;
    }
};

std::unique_ptr<ByteLink> MakeLink(const LinkSettings& settings);

}  // namespace kestrel::link
