#include "config/settings_salvage.h"

#include <cstddef>

namespace tovalen {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// From the opening quote at i: the index after the closing one, or t.size() if there is none.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// From i: the end of one value, at the ',' or the closing bracket of the object around it, found
// by counting brackets outside strings (no recursion, however deep the value).
std::size_t skip_value(std::string_view t, std::size_t i) {
  std::size_t depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      i = skip_string(t, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return i;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

SalvagedObject take_apart(std::string_view t, int levels) {
  SalvagedObject out;
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return out;
  out.is_object = true;
  i = skip_space(t, i + 1);
  if (i < t.size() && t[i] == '}') {
    out.complete = skip_space(t, i + 1) == t.size();
    return out;
  }
  bool complete = true;
  while (i < t.size()) {
    if (t[i] != '"') return out;  // lost track of the members: what was read stays
    const std::size_t key_end = skip_string(t, i);
    const Json key = parse_json(t.substr(i, key_end - i));
    i = skip_space(t, key_end);
    if (i >= t.size() || t[i] != ':') return out;
    const std::size_t value_start = i + 1;
    const std::size_t value_end = skip_value(t, value_start);
    const std::string_view raw = trimmed(t.substr(value_start, value_end - value_start));
    Json value = parse_json(raw);
    if (!key.is_string()) {
      complete = false;
    } else if (!value.is_discarded()) {
      out.members[key.get<std::string>()] = std::move(value);
    } else {
      complete = false;
      if (levels > 1) {
        SalvagedObject inner = take_apart(raw, levels - 1);
        // Only an object with something readable in it is kept, so that an unreadable value
        // does not come back as an empty one.
        if (inner.is_object && !inner.members.empty())
          out.members[key.get<std::string>()] = std::move(inner.members);
      }
    }
    if (value_end >= t.size()) return out;
    if (t[value_end] == '}') {
      out.complete = complete && skip_space(t, value_end + 1) == t.size();
      return out;
    }
    if (t[value_end] != ',') return out;
    i = skip_space(t, value_end + 1);
  }
  return out;
}

}  // namespace

SalvagedObject salvage_json_object(std::string_view text, int levels) {
  Json whole = parse_json(text);
  if (!whole.is_discarded()) {
    SalvagedObject out;
    out.is_object = whole.is_object();
    out.complete = out.is_object;
    if (out.is_object) out.members = std::move(whole);
    return out;
  }
  return take_apart(text, levels);
}

}  // namespace tovalen
