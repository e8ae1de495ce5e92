// Making the link a command line or a setting names.
#pragma once

#include <QString>

#include <memory>

#include "bytelink.h"

namespace kestrel::link {

// A terminal (a serial port, a pseudo-terminal) as a serial link; any other path
// (a recorded stream, a pipe) is read as it is, to its end.
std::unique_ptr<ByteLink> MakeDeviceLink(const QString& path);

}  // namespace kestrel::link
