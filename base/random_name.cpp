#include "base/random_name.h"

#include <random>

namespace tovalen {

std::string random_letters(std::size_t n) {
  std::random_device random;  // the system's random source, not a seeded sequence
  std::uniform_int_distribution<std::size_t> pick(0, RANDOM_NAME_LETTERS.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += RANDOM_NAME_LETTERS[pick(random)];
  return out;
}

}  // namespace tovalen
