// Live reception on the command line: a Qt event loop over the same links and the
// same reception rhythm as the window, until the stream ends, the duration is
// over, or a stop signal comes.
#pragma once

#include <ostream>

#include "request.h"

namespace kestrel {

// Decodes from request.device, then prints and writes the outputs. Returns the
// exit status.
int RunLive(const Request& request, std::ostream& out, std::ostream& err);

// The sound cards --audio-device takes, a line each: the name, a tab, ALSA's words for it.
int ListAudioDevices(std::ostream& out);

}  // namespace kestrel
