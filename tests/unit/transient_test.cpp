// Which failure texts earn another attempt at a transcription request, and the log line.
#include "speech/transient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovalen {
namespace {

// Each row pairs a failure text with the verdict expected of is_transient. The marker words count
// wherever they stand in a longer message, so curl-like and OpenSSL-like texts both qualify. The
// false rows are near misses in letter case, HTTP status errors, a failed name lookup and an empty
// text.
TEST(Transient, ReadFromTheFailureText) {
  struct Case {
    std::string text;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"[SSL: UNEXPECTED_EOF_WHILE_READING] EOF occurred in violation of protocol", true},
      {"EOF occurred in violation of protocol", true},
      {"Operation timed out after 60000 milliseconds with no data received", true},
      {"Failed to connect to host port 443 after 3 ms: Connection refused", true},
      {"Recv failure: Connection reset by peer", true},
      {"connection RESET", true},  // "reset" in any case
      {"OpenSSL/3.0: error:0A00010B:SSL routines::wrong version number", true},
      {"sSl handshake", true},
      // The four exact words are case-sensitive.
      {"TIMED OUT", false},
      {"connection refused", false},
      {"unexpected_eof", false},
      {"eof occurred", false},
      {"HTTP Error 500: Internal Server Error", false},
      {"HTTP Error 404: Not Found", false},
      {"Could not resolve host: example.invalid", false},
      {"", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(is_transient(c.text), c.transient) << c.text;
}

TEST(Transient, LogLineCutsTheDetailAtSixtyCharacters) {
  // This text is 80 characters long, so it must be cut.
  const std::string long_text =
      "Operation timed out after 60000 milliseconds with no data received from the peer";
  // The first 58 characters end with the space after "data", so two letters of "received" survive.
  // No ellipsis marks the cut.
  EXPECT_EQ(transient_log_text(long_text, 1),
            "transcribe: transient net error (Operation timed out after 60000 milliseconds with no "
            "data re) \u2014 retry 1/2");
  EXPECT_EQ(transient_log_text("Connection reset", 2),
            "transcribe: transient net error (Connection reset) \u2014 retry 2/2");
  // Characters, not bytes: 59 ASCII letters and an "א" (two bytes) stay whole.
  const std::string mixed = std::string(59, 'x') + "\u05d0\u05d1 reset";
  // The kept part is 60 characters but 61 bytes. A cut at 60 bytes would leave half of the last
  // letter and break the UTF-8.
  EXPECT_EQ(transient_log_text(mixed, 1), "transcribe: transient net error (" +
                                              std::string(59, 'x') + "\u05d0) \u2014 retry 1/2");
}

}  // namespace
}  // namespace tovalen
