#include "backend/recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "backend/backend_log.h"
#include "backend/grammar.h"
#include "backend/pause_split.h"
#include "base/threads.h"

namespace tovalen::backend {

namespace {

constexpr const char* GRAMMAR_SEARCH = "phrases";

std::vector<std::string> words_of(const std::string& phrase) {
  std::istringstream in(phrase);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// sphinxbase logs through one file for the whole process, and a decoder given a log file of its
// own replaces that file under the decoders already running: logging is turned off once, before
// the first decoder, and no decoder names a file.
void sphinx_log_off() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

struct Recognizer::Pool {
  std::string model_dir;
  std::vector<std::string> phrases;
  std::string jsgf;  // empty: general model
  std::mutex mu;
  std::vector<ps_decoder_t*> idle;

  ~Pool() {
    for (auto* d : idle) ps_free(d);
  }

  ps_decoder_t* make(bool with_lm) {
    std::string hmm = model_dir + "/en-us";
    std::string dict = model_dir + "/cmudict-en-us.dict";
    std::string lm = model_dir + "/en-us.lm.bin";
    sphinx_log_off();
    cmd_ln_t* config = with_lm ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict",
                                             dict.c_str(), "-lm", lm.c_str(), nullptr)
                               : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict",
                                             dict.c_str(), nullptr);
    if (!config) throw std::runtime_error("pocketsphinx: bad configuration for " + model_dir);
    ps_decoder_t* d = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!d) throw std::runtime_error("pocketsphinx: cannot load the model in " + model_dir);
    return d;
  }

  ps_decoder_t* acquire() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        ps_decoder_t* d = idle.back();
        idle.pop_back();
        return d;
      }
    }
    return acquire_new();
  }

  ps_decoder_t* acquire_new() {
    ps_decoder_t* d = make(jsgf.empty());
    if (!jsgf.empty() && (ps_set_jsgf_string(d, GRAMMAR_SEARCH, jsgf.c_str()) != 0 ||
                          ps_set_search(d, GRAMMAR_SEARCH) != 0)) {
      ps_free(d);
      throw std::runtime_error("pocketsphinx: the phrase grammar does not load");
    }
    return d;
  }

  void release(ps_decoder_t* d) {
    std::lock_guard<std::mutex> lock(mu);
    idle.push_back(d);
  }
};

struct Recognizer::Utterance::State {
  std::shared_ptr<Pool> pool;
  ps_decoder_t* d = nullptr;
  bool ended = false;
  std::string final_text;
  std::optional<PauseSplit> split;
  std::string done;  // the text of the stretches already decoded

  std::string with_done(const char* hyp) const {
    const std::string h = hyp ? hyp : "";
    if (done.empty() || h.empty()) return done + h;
    return done + " " + h;
  }
  // Ends the stretch fed so far and starts the next one on the same decoder.
  void close_stretch() {
    ps_end_utt(d);
    done = with_done(ps_get_hyp(d, nullptr));
    if (ps_start_utt(d) != 0) throw std::runtime_error("pocketsphinx: cannot start an utterance");
  }
};

Recognizer::Recognizer(std::vector<std::string> phrases, std::string model_dir)
    : pool_(std::make_shared<Pool>()) {
  pool_->model_dir = std::move(model_dir);
  if (phrases.empty()) {
    backend_log("[stt] no grammar: general English model, transcripts are rough");
    pool_->release(pool_->acquire());  // load now, so the first request does not wait
    return;
  }
  // The dictionary tells which phrases the grammar can hold.
  ps_decoder_t* probe = pool_->make(false);
  for (const auto& p : phrases) {
    std::string missing;
    for (const auto& w : words_of(p))
      if (char* pron = ps_lookup_word(probe, w.c_str()); pron) {
        ckd_free(pron);
      } else {
        missing = w;
        break;
      }
    if (missing.empty())
      pool_->phrases.push_back(p);
    else
      backend_log("[stt] phrase left out, \"" + missing + "\" is not in the dictionary: " + p);
  }
  ps_free(probe);
  if (pool_->phrases.empty()) throw std::runtime_error("no phrase of the grammar can be spoken");
  pool_->jsgf = jsgf_of(pool_->phrases);
  pool_->release(pool_->acquire());
  backend_log("[stt] grammar of " + std::to_string(pool_->phrases.size()) + " phrases");
}

Recognizer::~Recognizer() = default;

bool Recognizer::rough() const {
  return pool_->jsgf.empty();
}
const std::vector<std::string>& Recognizer::phrases() const {
  return pool_->phrases;
}

void Recognizer::preload(std::size_t n) {
  std::size_t missing = 0;
  {
    std::lock_guard<std::mutex> lock(pool_->mu);
    missing = n > pool_->idle.size() ? n - pool_->idle.size() : 0;
  }
  // Each decoder loads its model on its own: side by side, the wait is about that of one.
  std::vector<ps_decoder_t*> made(missing, nullptr);
  std::vector<std::string> failed(missing);
  ThreadGroup loaders;  // after what the loaders write: a throwing start still joins them first
  for (std::size_t i = 0; i < missing; ++i)
    loaders.start("stt-preload", [this, &made, &failed, i] {
      try {
        made[i] = pool_->acquire_new();
      } catch (const std::exception& e) {
        failed[i] = e.what();
      }
    });
  loaders.join();
  for (auto* d : made)
    if (d) pool_->release(d);
  for (const auto& f : failed)
    if (!f.empty()) throw std::runtime_error(f);
}

std::unique_ptr<Recognizer::Utterance> Recognizer::start(Pauses pauses) {
  auto s = std::make_unique<Utterance::State>();
  s->pool = pool_;
  // A grammar's phrase is the whole utterance: it is never cut.
  if (pauses == Pauses::split && rough()) s->split.emplace();
  s->d = pool_->acquire();
  if (ps_start_utt(s->d) != 0) {
    pool_->release(s->d);
    throw std::runtime_error("pocketsphinx: cannot start an utterance");
  }
  return std::unique_ptr<Utterance>(new Utterance(std::move(s)));
}

std::string Recognizer::recognize(std::span<const std::int16_t> samples) {
  ps_decoder_t* d = pool_->acquire();
  struct Release {
    Pool& pool;
    ps_decoder_t* d;
    ~Release() { pool.release(d); }
  } release{*pool_, d};
  if (ps_start_utt(d) != 0) throw std::runtime_error("pocketsphinx: cannot start an utterance");
  // The whole utterance in one piece, its features normalised by its own cepstral mean: its text
  // then depends on its audio alone. Fed piece by piece, the decoder starts from the mean of the
  // utterances it heard before and switches itself to that live mode for good; the same upload
  // would then read differently after other requests (a last word lost or found).
  if (feat_t* feat = ps_get_feat(d); feat && feat->cmn != CMN_NONE) feat->cmn = CMN_BATCH;
  if (!samples.empty() && ps_process_raw(d, samples.data(), samples.size(), FALSE, TRUE) < 0) {
    ps_end_utt(d);
    throw std::runtime_error("pocketsphinx: cannot decode the utterance");
  }
  ps_end_utt(d);
  const char* hyp = ps_get_hyp(d, nullptr);
  return hyp ? hyp : "";
}

Recognizer::Utterance::Utterance(std::unique_ptr<State> s) : s_(std::move(s)) {}

Recognizer::Utterance::~Utterance() {
  if (!s_->ended) ps_end_utt(s_->d);
  s_->pool->release(s_->d);
}

void Recognizer::Utterance::feed(std::span<const std::int16_t> samples) {
  if (s_->ended || samples.empty()) return;
  std::size_t from = 0;
  if (s_->split)
    for (std::size_t cut : s_->split->feed(samples)) {
      ps_process_raw(s_->d, samples.data() + from, cut - from, FALSE, FALSE);
      from = cut;
      s_->close_stretch();
    }
  if (from < samples.size())
    ps_process_raw(s_->d, samples.data() + from, samples.size() - from, FALSE, FALSE);
}

std::string Recognizer::Utterance::partial() {
  if (s_->ended) return s_->final_text;
  return s_->with_done(ps_get_hyp(s_->d, nullptr));
}

std::string Recognizer::Utterance::finish() {
  if (!s_->ended) {
    ps_end_utt(s_->d);
    s_->ended = true;
    s_->final_text = s_->with_done(ps_get_hyp(s_->d, nullptr));
  }
  return s_->final_text;
}

}  // namespace tovalen::backend
