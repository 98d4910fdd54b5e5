#pragma once
// Audio preparation: captured blocks → one mono float signal, its level-normalised copy,
// 16-bit PCM bytes and an in-memory WAV file. Stateless; every result is a new buffer.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tovalen {

// Capture rate in samples per second, one channel, everywhere in the system.
inline constexpr int SAMPLE_RATE = 16000;

// All samples of all blocks, block after block. Throws std::invalid_argument for no blocks.
std::vector<float> _join_frames(
    const std::vector<std::shared_ptr<const std::vector<float>>>& blocks);

// Aims the RMS at 0.15 with the loudest sample at most 0.97; near-silence (RMS ≤ 0.0001) comes
// back unchanged. Throws std::invalid_argument for an empty signal.
std::vector<float> _normalize_level(const std::vector<float>& signal);

// Signed 16-bit little-endian samples, no header: clip to [-1, 1], × 32767, truncate.
std::string _pcm16_bytes(const float* samples, std::size_t count);
std::string _pcm16_bytes(const std::vector<float>& signal);

// A RIFF/WAVE file, 16 kHz mono 16-bit PCM, 44 bytes of header and the samples.
std::string _wav_bytes(const std::vector<float>& signal);

}  // namespace tovalen
