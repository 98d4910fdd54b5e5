// Real speech (espeak-ng, resampled with sox) through the pocketsphinx recognizer with a phrase
// grammar, directly and through the whole upload road: client, HTTP, service, recognizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/api.h"
#include "backend/grammar.h"
#include "backend/http_server.h"
#include "backend/recognizer.h"
#include "backend/transcribe_service.h"
#include "backend/wav_read.h"
#include "platform/http_client.h"
#include "speech/audio.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using backend::Behaviour;
using backend::Recognizer;

// Lower case and without punctuation, the form in which the recognizer returns text, because the
// tests compare for equality. Some tests pick phrases by index, so the order matters as well.
const std::vector<std::string> PHRASES = {
    "hello world this is a test",
    "please type this sentence",
    "good morning everyone",
};

class SpeechTest : public ::testing::Test {
 protected:
  // One recognizer and one folder serve the whole suite, so the recognizer for PHRASES is built
  // once and not for each test. Raw pointers let TearDownTestSuite decide when both are destroyed.
  static void SetUpTestSuite() {
    dir = new fs::path(test::fresh_dir("speech"));
    recognizer = new std::shared_ptr<Recognizer>(std::make_shared<Recognizer>(PHRASES));
  }
  // remove_all still reads *dir, so the path object is deleted only after the folder is gone.
  static void TearDownTestSuite() {
    delete recognizer;
    std::error_code ec;
    fs::remove_all(*dir, ec);
    delete dir;
  }

  // The phrase spoken by espeak-ng, as 16 kHz mono PCM16 samples.
  static std::vector<std::int16_t> speak(const std::string& phrase) {
    const fs::path raw = *dir / "raw.wav", out = *dir / "speech.wav";
    const std::string cmd = "espeak-ng -v en-us -s 140 -w '" + raw.string() + "' '" + phrase +
                            "' && sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() +
                            "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make speech: " + cmd);
    auto pcm = backend::pcm16_of_wav(test::read_text(out));
    // An empty optional means that the file is not in the one format the recognizer takes.
    // Throwing here reports a broken tool instead of a wrong transcript.
    if (!pcm) throw std::runtime_error("sox wrote an unexpected WAV");
    return *pcm;
  }

  static fs::path* dir;
  static std::shared_ptr<Recognizer>* recognizer;
};
fs::path* SpeechTest::dir = nullptr;
std::shared_ptr<Recognizer>* SpeechTest::recognizer = nullptr;

TEST_F(SpeechTest, GrammarRecognizesEachPhraseExactly) {
  for (const auto& phrase : PHRASES) {
    SCOPED_TRACE(phrase);
    EXPECT_EQ((*recognizer)->recognize(speak(phrase)), phrase);
  }
}

TEST_F(SpeechTest, UtteranceFedInBlocksEndsWithThePhrase) {
  auto pcm = speak(PHRASES[1]);
  auto u = (*recognizer)->start();
  constexpr std::size_t BLOCK = 1600;  // 0.1 s, as the capture delivers it
  // The last block may be short: 4000 samples are fed as 1600, 1600 and 800. Without std::min,
  // subspan would reach past the end, which is undefined behaviour.
  for (std::size_t at = 0; at < pcm.size(); at += BLOCK)
    u->feed(std::span<const std::int16_t>(pcm).subspan(at, std::min(BLOCK, pcm.size() - at)));
  EXPECT_EQ(u->finish(), PHRASES[1]);
  EXPECT_EQ(u->partial(), PHRASES[1]);  // once finished, the final text
}

// A grammar's phrase is one utterance: a pause inside it does not cut it, even when a stream
// asks for its pauses to be cut.
TEST_F(SpeechTest, AGrammarPhraseWithAPauseInsideIsNotCut) {
  std::vector<std::int16_t> pcm = speak("hello world");
  pcm.insert(pcm.end(), 16000, 0);  // a second of silence
  const auto rest = speak("this is a test");
  pcm.insert(pcm.end(), rest.begin(), rest.end());
  auto u = (*recognizer)->start(Recognizer::Pauses::split);
  for (std::size_t at = 0; at < pcm.size(); at += 1600)
    u->feed(std::span<const std::int16_t>(pcm).subspan(
        at, std::min<std::size_t>(1600, pcm.size() - at)));
  EXPECT_EQ(u->finish(), PHRASES[0]);
}

// The general model cuts a stream at its pauses: what the stretches before the last one said
// stays in the partial texts and leads the final.
TEST_F(SpeechTest, TheGeneralModelKeepsTheTextOfEachStretchBetweenPauses) {
  Recognizer general;
  ASSERT_TRUE(general.rough());
  std::vector<std::int16_t> first = speak("good morning everyone");
  first.insert(first.end(), 16000, 0);
  const auto second = speak("please type this sentence");
  auto u = general.start(Recognizer::Pauses::split);
  u->feed(first);
  const std::string before = u->partial();
  ASSERT_FALSE(before.empty());
  u->feed(std::vector<std::int16_t>(3200, 0));
  EXPECT_EQ(u->partial().rfind(before, 0), 0u) << "the first stretch's text went away";
  u->feed(second);
  u->feed(std::vector<std::int16_t>(8000, 0));
  const std::string final_text = u->finish();
  EXPECT_EQ(final_text.rfind(before, 0), 0u) << final_text;
  EXPECT_GT(final_text.size(), before.size() + 1) << "nothing of the second stretch";
}

// An upload's text depends on its audio alone: the same recording reads the same on a fresh
// decoder and after the decoder heard other speech, quieter or louder, or silence. (A decoder
// that carries its cepstral mean over from one utterance to the next reads this one as its first
// four words when fresh, and whole only once it has heard speech at this level.)
TEST_F(SpeechTest, ARecordingReadsTheSameWhateverTheRecognizerHeardBefore) {
  const std::string phrase = "the quick brown fox jumps over the lazy dog near the river";
  // The phrase and every beginning of it, as the passes over a growing dictation hear them.
  std::vector<std::string> grammar = PHRASES;
  std::string beginning;
  for (std::istringstream words(phrase); words >> beginning;)
    grammar.push_back(grammar.size() == PHRASES.size() ? beginning
                                                       : grammar.back() + " " + beginning);
  Recognizer r(grammar);
  // As the program uploads it: half a second of silence before, more after, at its level.
  std::vector<float> audio(SAMPLE_RATE / 2, 0.0f);
  for (std::int16_t s : speak(phrase)) audio.push_back(s / 32768.0f);
  audio.resize(audio.size() + SAMPLE_RATE * 6 / 5, 0.0f);
  const auto at_gain = [&](float gain) {
    std::vector<std::int16_t> pcm;
    for (float s : _normalize_level(audio))
      pcm.push_back(static_cast<std::int16_t>(std::clamp(s * gain, -1.0f, 1.0f) * 32767));
    return pcm;
  };
  const std::vector<std::int16_t> recording = at_gain(1.0f);
  EXPECT_EQ(r.recognize(recording), phrase) << "on a fresh decoder";
  const std::vector<std::pair<std::string, std::vector<std::int16_t>>> before = {
      {"the same recording", recording},
      {"quiet speech", at_gain(0.03f)},
      {"loud speech", at_gain(6.0f)},
      {"silence", std::vector<std::int16_t>(SAMPLE_RATE * 2, 0)},
      {"another phrase", speak(PHRASES[2])},
  };
  for (const auto& [what, heard] : before) {
    SCOPED_TRACE("after " + what);
    r.recognize(heard);
    EXPECT_EQ(r.recognize(recording), phrase);
  }
}

TEST_F(SpeechTest, PhrasesWithWordsOutsideTheDictionaryAreLeftOut) {
  // One usable phrase is enough to keep the grammar, so the recognizer is not rough. If no phrase
  // is left, the constructor throws and does not fall back to rough recognition.
  Recognizer r({"hello world", "zzxqv flarg"});
  EXPECT_EQ(r.phrases(), std::vector<std::string>{"hello world"});
  EXPECT_FALSE(r.rough());
  EXPECT_THROW(Recognizer({"zzxqv flarg"}), std::runtime_error);
}

TEST_F(SpeechTest, PhrasesFileIsNormalized) {
  const fs::path file = *dir / "phrases.txt";
  // Punctuation and case go, runs of spaces shrink to one, and the blank line is skipped. The last
  // line, with its carriage return, becomes "hello world" again and is dropped as a duplicate, so
  // two phrases remain.
  std::ofstream(file) << "Hello, World!\n\n  good   MORNING everyone \nhello world\r\n";
  EXPECT_EQ(backend::read_phrases(file.string()),
            (std::vector<std::string>{"hello world", "good morning everyone"}));
}

TEST_F(SpeechTest, UploadRoadTranscribesRealSpeech) {
  auto service = std::make_shared<backend::TranscribeService>(*recognizer);
  service->record_bodies();
  backend::HttpServer server;
  backend::attach_transcribe(server, service);
  const fs::path app = *dir / "app";
  fs::create_directories(app);
  Platform p;
  p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
  p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
  p.http_client = [] { return make_http_client(); };
  Api api(std::move(p), AppPaths{app, app});
  api.site = "http://127.0.0.1:" + std::to_string(server.start());

  auto pcm = speak(PHRASES[0]);
  std::vector<float> audio(pcm.begin(), pcm.end());
  // Maps 16-bit samples to floats from -1.0 up to just below 1.0: -32768 becomes -1.0 and 16384
  // becomes 0.5.
  for (auto& s : audio) s /= 32768.0f;

  // Answered at once (the default), then through a job finished on the second poll.
  EXPECT_EQ(api._cloud_transcribe(audio, "en"), PHRASES[0]);
  // job(2) is given no text, so the transcript must still come from the recognizer.
  service->push(Behaviour::job(2));
  EXPECT_EQ(api._cloud_transcribe(audio, "en"), PHRASES[0]);
  // One request for the direct answer, then one submission and two polls for the job: 1 + 1 + 2 =
  // 4.
  EXPECT_EQ(service->bodies().size(), 4u);
}

TEST_F(SpeechTest, ServiceRefusesAudioItCannotRead) {
  auto service = std::make_shared<backend::TranscribeService>(*recognizer);
  backend::HttpServer server;
  backend::attach_transcribe(server, service);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(server.start()) + backend::TRANSCRIBE_PATH;
  auto client = make_http_client();
  struct Case {
    std::string body;
    long status;
    std::string answer;
  };
  // A job or recording that cannot be handled is still answered with 200 and a FAILED status. Only
  // a body that is no JSON object gets 400. The second body passes the Base64 step and is refused
  // at the WAV step.
  const std::vector<Case> cases = {
      {R"({"audio":"@@@","model":"english","language":"en","user":""})", 200,
       R"({"status":"FAILED","error":"audio is not Base64"})"},
      {R"({"audio":"aGVsbG8=","model":"english","language":"en","user":""})", 200,
       R"({"status":"FAILED","error":"audio is not a WAV file of 16 kHz mono 16-bit PCM"})"},
      {R"({"jobId":"job-404","model":"english"})", 200,
       R"({"status":"FAILED","error":"unknown job"})"},
      {R"(not json)", 400, R"({"error":"body is not a JSON object"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpRequest req;
    req.url = url;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = c.body;
    HttpResponse res = client->request(req);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer);
  }
}

}  // namespace
}  // namespace tovalen
