#pragma once
// What the user reads when a dictation fails: a failure to reach a service, or a missing
// microphone, in the page's language; any other failure as it was worded. The technical text
// stays in the log and in the history record, where the retry rule reads it.
#include <string>
#include <string_view>

namespace tovalen {

std::string user_failure_text(std::string_view technical);
// Whether the failure is a microphone that is missing (not one that failed while recording).
bool names_missing_microphone(std::string_view technical);

}  // namespace tovalen
