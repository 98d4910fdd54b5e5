#pragma once
// Names nobody can guess ahead, for files and folders made fresh.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovalen {

// The characters random_letters draws from: lower-case letters and digits.
inline constexpr std::string_view RANDOM_NAME_LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";

// `n` characters of RANDOM_NAME_LETTERS from the system's random source.
std::string random_letters(std::size_t n);

}  // namespace tovalen
