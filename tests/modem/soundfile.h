// Test helper: audio written to a file through libsndfile, as a recorder of a
// radio's audio would write it.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::modem {

// Mono samples at rate into path: Ogg Vorbis for a name ending in .ogg, else a
// 16-bit WAV file.
inline void WriteSoundFile(const std::string& path, const std::vector<int16_t>& audio, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = path.ends_with(".ogg") ? SF_FORMAT_OGG | SF_FORMAT_VORBIS : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << path;
    sf_writef_short(out, audio.data(), static_cast<sf_count_t>(audio.size()));
    sf_close(out);
}

}  // namespace kestrel::modem
