// How a link's bytes are cut into frames.
#pragma once

namespace kestrel {

// A TNC's serial stream with its six-byte separator (first byte at index 0), or
// KISS (type byte at index 1).
enum class Framing { Serial, Kiss };

}  // namespace kestrel
