// "File > Open Audio File…": recordings of a radio's audio demodulated by the
// audio link under the wait window, their frames entered as a KISS TNC hands
// them over, by each file's own way in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "demodulator.h"
#include "filecommands.h"

namespace kestrel::ui {

// The slots are labelled again, then the files chosen; a cancelled choice
// decodes nothing. Each path in the order chosen becomes the current file and
// the label's text and is demodulated with modem, the wait window showing how far
// it has got, followed by the after-file steps, also when it could not be read.
// Returns the chosen paths, none when cancelled.
std::optional<std::vector<std::string>> OpenAudioFiles(Decoder& decoder, FileCommandViews& views, modem::Modem modem,
                                                       const FileChooser& choose);

}  // namespace kestrel::ui
