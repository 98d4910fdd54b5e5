#pragma once
// Reading what is readable of a damaged settings file: the members of a JSON object one by one,
// so that one bad byte or one absurd value costs its own member only. No I/O.
#include <string_view>

#include "base/json_text.h"

namespace tovalen {

struct SalvagedObject {
  bool is_object = false;  // the text is (the start of) a JSON object
  bool complete = false;   // every member was read: nothing was left out
  Json members = Json::object();
};

// The members of the object in `text`, in file order. A member whose value cannot be read is left
// out; if that value is an object, its own readable members are kept instead, down to `levels`
// levels of objects (1: the top level only). The whole text is parsed at once first; only a text
// that fails is taken apart.
SalvagedObject salvage_json_object(std::string_view text, int levels = 2);

}  // namespace tovalen
