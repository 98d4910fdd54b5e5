#pragma once
// Reads the samples of a WAV file held in memory.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovalen::backend {

// The samples of a RIFF/WAVE file of 16-bit PCM, mono, 16,000 Hz; nothing for any other file.
// Chunks other than "fmt " and "data" are skipped; a data chunk longer than the file is cut.
std::optional<std::vector<std::int16_t>> pcm16_of_wav(std::string_view wav);

}  // namespace tovalen::backend
