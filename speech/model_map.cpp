#include "speech/model_map.h"

#include "config/languages.h"

namespace tovalen {

const std::map<std::string, std::string> MODEL_OF = {
    {"yi", "yiddish"},
    {"he", "hebrew"},
    {"en", "english"},
};

std::string model_of(const std::string& language) {
  auto it = MODEL_OF.find(language);
  return it == MODEL_OF.end() ? MODEL_OF.at(DEFAULT_LANGUAGE) : it->second;
}

}  // namespace tovalen
