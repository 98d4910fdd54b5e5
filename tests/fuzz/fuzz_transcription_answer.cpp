// Whatever the transcription service answers to a submission: a transcript or a failure, never
// a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/api.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fuzz/answer_http.h"
#include "tests/support/temp_dir.h"

using namespace tovalen;

namespace {

struct Rig {
  Rig() {
    Platform p;
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
    p.http_client = [h = http] { return h; };
    api = std::make_unique<Api>(std::move(p), AppPaths{dir, dir});
    // No polling: each input is one answer to one submission.
    api->transcribe_deadline_s = 0;
  }
  std::filesystem::path dir = test::fresh_dir("fuzz-transcribe");
  std::shared_ptr<AnswerHttp> http = std::make_shared<AnswerHttp>();
  std::unique_ptr<Api> api;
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
