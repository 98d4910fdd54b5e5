#include "speech/model_map.h"

namespace tovalen {

const std::map<std::string, std::string> MODEL_OF = {
    {"yi", "yiddish"},
    {"he", "hebrew"},
    {"en", "english"},
};

std::string model_of(const std::string& language) {
  auto it = MODEL_OF.find(language);
  return it == MODEL_OF.end() ? MODEL_OF.at("yi") : it->second;
}

}  // namespace tovalen
