// Whatever the transcription service answers to a submission: a transcript or a failure, never
// a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/answer_api.h"

using namespace tovalen;

namespace {

struct Rig : AnswerApi {
  // No polling: each input is one answer to one submission.
  Rig() : AnswerApi("fuzz-transcribe") { api->transcribe_deadline_s = 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  static const std::vector<float> audio(160, 0.25f);
  rig.http->answer.body.assign(reinterpret_cast<const char*>(data), size);
  try {
    const std::string text = rig.api->_cloud_transcribe(audio, "en");
    (void)json_string_literal(text);  // as it would be pushed to the page
  } catch (const std::exception&) {
  }
  return 0;
}
