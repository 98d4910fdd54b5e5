#pragma once
// The status line of a dictation whose text stayed on the page because our own window had the
// focus, as the tests expect it.
#include <string>

namespace tovalen::test {

// "דער טעקסט איז גרייט (ניט געטיפּט: Tovalen האָט דעם פֿאָקוס)"
inline const std::string OWN_WINDOW_STATUS =
    "\u05d3\u05e2\u05e8 \u05d8\u05e2\u05e7\u05e1\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d2\u05e8\u05d9\u05d9\u05d8 "
    "(\u05e0\u05d9\u05d8 \u05d2\u05e2\u05d8\u05d9\u05e4\u05bc\u05d8: Tovalen "
    "\u05d4\u05d0\u05b8\u05d8 "
    "\u05d3\u05e2\u05dd \u05e4\u05bf\u05d0\u05b8\u05e7\u05d5\u05e1)";

}  // namespace tovalen::test
