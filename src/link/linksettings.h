// Which link live reception uses, as conf.ini and the TNC settings name it: a
// serial port, or a software TNC's KISS over TCP.
#pragma once

#include <QString>

#include <memory>

#include "bytelink.h"
#include "framing.h"
#include "tcpkisslink.h"

namespace kestrel::link {

struct LinkSettings {
    enum class Kind { Serial, KissTcp };
    Kind kind = Kind::Serial;
    QString serialPort;
    HostPort tcp;

    Framing framing() const { return kind == Kind::KissTcp ? Framing::Kiss : Framing::Serial; }
    // "/dev/ttyUSB0" or "127.0.0.1:8001"
    QString Text() const { return kind == Kind::KissTcp ? tcp.Text() : serialPort; }
};

std::unique_ptr<ByteLink> MakeLink(const LinkSettings& settings);

}  // namespace kestrel::link
