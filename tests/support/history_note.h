#pragma once
// The tray notification that a retried dictation's text is ready, as the tests expect it.
#include <string>

namespace tovalen::test {

// "דער טעקסט איז גרייט — קאָפּירט אים אין דער היסטאָריע"
inline const std::string HISTORY_READY_NOTE =
    "\u05d3\u05e2\u05e8 \u05d8\u05e2\u05e7\u05e1\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d2\u05e8\u05d9\u05d9\u05d8 \u2014 \u05e7\u05d0\u05b8\u05e4\u05bc\u05d9\u05e8\u05d8 "
    "\u05d0\u05d9\u05dd \u05d0\u05d9\u05df \u05d3\u05e2\u05e8 "
    "\u05d4\u05d9\u05e1\u05d8\u05d0\u05b8\u05e8\u05d9\u05e2";

}  // namespace tovalen::test
