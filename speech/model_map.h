#pragma once
// The transcription service's model name for each language code.
#include <map>
#include <string>

namespace tovalen {

extern const std::map<std::string, std::string> MODEL_OF;

// The model of `language`; "yiddish" for a code the map lacks.
std::string model_of(const std::string& language);

}  // namespace tovalen
