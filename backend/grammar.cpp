/*
 * Turns a text file of phrases into a JSGF grammar: lines are normalized, deduplicated and then
 * joined as alternatives of one rule.
 */
#include "backend/grammar.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace tovalen::backend {

std::string normalize_phrase(const std::string& text) {
  std::string out;
  // A break is only remembered and written before the next kept character, so leading and trailing
  // ones vanish: "--Go,  now!" gives "go now".
  bool gap = false;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '\'') {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += static_cast<char>(std::tolower(c));
    } else {
      gap = true;
    }
  }
  return out;
}

std::vector<std::string> read_phrases(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read grammar file " + file);
  std::vector<std::string> phrases;
  std::string line;
  while (std::getline(in, line)) {
    std::string p = normalize_phrase(line);
    // Compares normalized forms, so "Stop!" and "stop" count as one; the first occurrence sets the
    // order.
    if (!p.empty() && std::find(phrases.begin(), phrases.end(), p) == phrases.end())
      phrases.push_back(p);
  }
  return phrases;
}

std::string jsgf_of(const std::vector<std::string>& phrases) {
  // An empty list would leave the rule without a body.
  if (phrases.empty()) throw std::invalid_argument("a grammar needs at least one phrase");
  std::string g = "#JSGF V1.0;\ngrammar phrases;\npublic <s> = ";
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (i) g += " | ";
    g += phrases[i];
  }
  g += " ;\n";
  return g;
}

}  // namespace tovalen::backend
