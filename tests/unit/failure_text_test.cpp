// The user's words for a failed dictation: transport failures of each client and a missing
// microphone in Yiddish, everything else as it was worded.
#include "dictation/failure_text.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

// "קיין פֿאַרבינדונג מיטן סערווער"
const std::string NO_CONNECTION =
    "\u05e7\u05d9\u05d9\u05df "
    "\u05e4\u05bf\u05d0\u05b7\u05e8\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2 "
    "\u05de\u05d9\u05d8\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8";
// "דער סערווער האָט ניט געענטפֿערט אין צײַט"
const std::string TIMED_OUT =
    "\u05d3\u05e2\u05e8 \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8 \u05d4\u05d0\u05b8\u05d8 "
    "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e2\u05e0\u05d8\u05e4\u05bf\u05e2\u05e8\u05d8 "
    "\u05d0\u05d9\u05df "
    "\u05e6\u05f2\u05b7\u05d8";
// "קיין זיכערע פֿאַרבינדונג מיטן סערווער"
const std::string TLS =
    "\u05e7\u05d9\u05d9\u05df \u05d6\u05d9\u05db\u05e2\u05e8\u05e2 "
    "\u05e4\u05bf\u05d0\u05b7\u05e8\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2 "
    "\u05de\u05d9\u05d8\u05df "
    "\u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8";
// "קיין מיקראָפֿאָן ניט געפֿונען"
const std::string NO_MICROPHONE =
    "\u05e7\u05d9\u05d9\u05df \u05de\u05d9\u05e7\u05e8\u05d0\u05b8\u05e4\u05bf\u05d0\u05b8\u05df "
    "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e4\u05bf\u05d5\u05e0\u05e2\u05df";

TEST(FailureText, TransportFailuresAndTheMicrophoneInTheUsersWords) {
  struct Case {
    const char* technical;
    std::string want;
  } cases[] = {
      {"Connection refused (Failed to connect to 127.0.0.1 port 48700 after 0 ms: Couldn't "
       "connect to server)",
       NO_CONNECTION},
      {"Recv failure: Connection reset by peer", NO_CONNECTION},
      {"Operation timed out after 60001 milliseconds with 0 bytes received", TIMED_OUT},
      {"Connection timed out", TIMED_OUT},
      {"SSL certificate problem: unable to get local issuer certificate", TLS},
      {"TLS handshake failed", TLS},
      {"no microphone found (no default input device)", NO_MICROPHONE},
      // A refusal of the service itself, and anything unknown, keep their own words.
      {"HTTP Error 500: Internal Server Error", "HTTP Error 500: Internal Server Error"},
      {"transcription failed: bad audio", "transcription failed: bad audio"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(user_failure_text(c.technical), c.want) << c.technical;
  // A host name that cannot be found reads as neither of the above.
  const std::string no_name = user_failure_text("Could not resolve host: stt.example.org");
  EXPECT_NE(no_name, NO_CONNECTION);
  EXPECT_NE(no_name, "Could not resolve host: stt.example.org");
}

}  // namespace
}  // namespace tovalen
