#pragma once
// The status line once a dictation's final text is typed, on either road.
namespace tovalen {

// "געטיפּט ✓ — האלט אַ שאָרטקאַט נאכאמאל"
inline constexpr const char* STATUS_TYPED =
    "\u05d2\u05e2\u05d8\u05d9\u05e4\u05bc\u05d8 \u2713 \u2014 \u05d4\u05d0\u05dc\u05d8 "
    "\u05d0\u05b7 \u05e9\u05d0\u05b8\u05e8\u05d8\u05e7\u05d0\u05b7\u05d8 "
    "\u05e0\u05d0\u05db\u05d0\u05de\u05d0\u05dc";

}  // namespace tovalen
