#pragma once
// Starting a thread that acts for one dictation: one of Api::_dictation_threads, which its end
// joins.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovalen {

class Api;

void start_dictation_thread(Api& api, const std::string& name, std::function<void()> body);

// Whether dictation number `dictation` still records: a later one may have set `on` again.
bool dictation_records(Api& api, std::uint64_t dictation);

// Whether every key of a shortcut is down now (false for none, or when the keyboard fails).
bool shortcut_held(Api& api, const std::vector<std::string>& keys);

// While a shortcut is being captured or nobody is signed in, running text is typed nowhere: the
// focus may be anywhere, and a paste's keys would be taken for the new shortcut. Nor while our
// own window has the focus: the text would reach no other program.
bool running_text_paused(Api& api);

}  // namespace tovalen
