// The worker's recognition with the general model, against the real realtime service and the
// live stream client: it runs beside the connection, so that one stream's decoding never holds
// up another stream's start, and the final is what the decoder reached on the chunks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "backend/recognizer.h"
#include "backend/wav_read.h"
#include "platform/websocket_client.h"
#include "speech/stt_stream.h"
#include "tests/support/eventually.h"
#include "tests/support/live_backend.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

// A few sentences of espeak-ng speech, as PCM16 bytes: many seconds of work for the general
// model.
std::string long_speech(const test::TempDir& dir) {
  const std::string raw = (dir / "raw.wav").string(), out = (dir / "speech.wav").string();
  const std::string cmd =
      "espeak-ng -v en-us -s 140 -w '" + raw +
      "' 'The weather this morning was cold and clear, so we walked to the station instead of "
      "taking the bus. Along the way we talked about the plans for the new library and the park "
      "beside the river.' && sox '" +
      raw + "' -r 16000 -c 1 -b 16 '" + out + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make speech");
  auto pcm = backend::pcm16_of_wav(test::read_text(out));
  if (!pcm) throw std::runtime_error("sox wrote an unexpected WAV");
  return {reinterpret_cast<const char*>(pcm->data()), pcm->size() * 2};
}

std::unique_ptr<SttStream> stream(const test::LiveBackend& live, std::promise<std::string>* final) {
  auto s = std::make_unique<SttStream>(
      make_websocket_client(), "en", [](const std::string&) {},
      [final](const std::string& text, bool timed_out) {
        if (final && !timed_out) final->set_value(text);
      },
      [](const std::string&) {}, live.base_url(), test::LIVE_KEY);
  s->ws_options.close_timeout = std::chrono::milliseconds(500);
  return s;
}

TEST(SttWorkerRecognition, AStreamBeingDecodedHoldsUpNeitherTheNextStreamNorItsOwnFinal) {
  test::TempDir dir;
  const std::string pcm = long_speech(dir);
  test::LiveBackend live(std::make_shared<backend::Recognizer>());
  ASSERT_TRUE(live.ready);

  std::promise<std::string> first_final;
  auto first = stream(live, &first_final);
  ASSERT_TRUE(first->start());
  // All its audio at once: it leaves in one chunk, whose decoding takes seconds.
  first->feed(pcm);
  ASSERT_TRUE(test::eventually([&] {
    auto r = live.worker->stream(first->sid);
    return r && r->audio.size() == pcm.size();
  }));
  auto second = stream(live, nullptr);
  EXPECT_TRUE(second->start()) << "the second stream got no \"ready\"";
  EXPECT_LT(live.worker->decoding().second, static_cast<double>(pcm.size()) / 32000.0)
      << "the second stream was ready only once the first one's chunk was decoded";
  second->stop();

  // Its final is the decoder's text for those chunks, not nothing; the end waits only for what
  // was left after them.
  ASSERT_TRUE(test::eventually(
      [&] { return live.worker->decoding().second >= static_cast<double>(pcm.size()) / 32000.0; },
      std::chrono::seconds(120)));
  first->stop();
  auto got = first_final.get_future();
  first->join();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(got.get().empty());
  // Where the final's time went, stamped in the order the worker saw it.
  const auto r = live.worker->stream(first->sid);
  ASSERT_TRUE(r);
  EXPECT_NE(r->last_chunk_at, std::chrono::steady_clock::time_point{});
  EXPECT_LE(r->last_chunk_at, r->end_at);
  EXPECT_LE(r->end_at, r->decoded_at);
  EXPECT_LE(r->decoded_at, r->final_at);
  second->join();
}

}  // namespace
}  // namespace tovalen
