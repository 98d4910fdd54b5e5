#pragma once
// English speech recognition with pocketsphinx (16 kHz mono PCM16). With a list of phrases it
// recognises exactly those (a JSGF grammar); without one it uses the general language model,
// whose transcripts are rough. Thread-safe: each utterance takes a decoder of its own from a
// pool, so several can run at once.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tovalen::backend {

class Recognizer {
 public:
  // phrases: normalized phrases (see grammar.h); empty for the general model. Phrases with a
  // word the dictionary lacks are left out (and logged). Throws when the model cannot be loaded.
  explicit Recognizer(std::vector<std::string> phrases = {},
                      std::string model_dir = POCKETSPHINX_MODEL_DIR);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  bool rough() const;                               // no grammar: the general model
  const std::vector<std::string>& phrases() const;  // the phrases in the grammar

  // One utterance fed piece by piece; partial() is the best guess so far. With `split` (and the
  // general model) each stretch between pauses is decoded as it ends, and the text is theirs
  // joined: the end of a long utterance then waits only for its last stretch.
  class Utterance {
   public:
    ~Utterance();
    void feed(std::span<const std::int16_t> samples);
    std::string partial();
    std::string finish();  // ends the utterance; later calls answer the same text

   private:
    friend class Recognizer;
    struct State;
    explicit Utterance(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
  };
  enum class Pauses { keep, split };
  std::unique_ptr<Utterance> start(Pauses pauses = Pauses::keep);

  // Loads decoders until `n` wait unused, so that as many utterances start without building one.
  void preload(std::size_t n);

  // The whole utterance at once, normalised over itself: the text depends on these samples
  // alone, not on what the recogniser decoded before.
  std::string recognize(std::span<const std::int16_t> samples);

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace tovalen::backend
