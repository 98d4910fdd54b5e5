#pragma once
// The bar's recording and transcribing labels as the tests expect them, byte for byte.
#include <string>

namespace tovalen::test {

inline const std::string YI_REC = "\u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8";
inline const std::string YI_WORK = "\u05e9\u05e8\u05d9\u05d9\u05d1\u05d8 \u05d0\u05d5\u05d9\u05e1\u2026";
inline const std::string HE_REC = "\u05de\u05e7\u05dc\u05d9\u05d8";
inline const std::string HE_WORK = "\u05de\u05ea\u05de\u05dc\u05dc\u2026";

}  // namespace tovalen::test
