// settings.json as anyone may have left it: loading never fails, always yields a whole record,
// and the file that the next save writes reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings.h"
#include "tests/fakes/fake_secret_box.h"

using namespace tovalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FakeSecretBox box;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json record = settings_from_text(text, box);
  if (!record.is_object() || !record["account"].is_object() ||
      !record["account"]["token"].is_string())
    std::abort();
  for (const auto& [key, value] : DEFAULTS().items()) {
    (void)value;
    if (!record.contains(key)) std::abort();
  }
  const std::string saved = settings_text(record, box);
  const Json again = settings_from_text(saved, box);
  if (settings_text(again, box) != saved) std::abort();
  return 0;
}
