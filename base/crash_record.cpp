/*
 * Builds the text of a crash record and finds the type name and message of the exception in
 * flight. Type names pass through the demangler before they reach the record.
 */
#include "base/crash_record.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace tovalen {

namespace {

// Only a bare LF gains a CR, so text already in CR LF form is unchanged.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

std::string crash_record_text(const std::string& kind, const std::string& message,
                              const std::vector<std::string>& stack) {
  std::string rec = CRASH_RECORD_HEADER;
  rec += CRASH_STACK_TITLE;
  for (const auto& frame : stack) rec += "  " + frame + "\r\n";
  rec += with_crlf(kind + ": " + message) + "\r\n";
  return rec;
}

std::string demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, so it is copied and then freed.
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string s(out);
  std::free(out);
  return s;
}

void current_exception_kind(std::string& kind, std::string& message) {
  kind = "unknown exception";
  message.clear();
  // Asking the runtime for the type also covers non-standard throws: an int gives "int" and an
  // empty message.
  if (const std::type_info* t = abi::__cxa_current_exception_type()) kind = demangle(t->name());
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
}

}  // namespace tovalen
