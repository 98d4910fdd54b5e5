// settings.json: the exact file text, every way a file can be read, a save that fails, and the
// store that many threads change and save at once.
#include "config/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::read_text;
using test::TempDir;

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// "שרה 😀": Hebrew letters and a character beyond the BMP.
const std::string HEBREW_NAME = "\u05e9\u05e8\u05d4 \U0001F600";

TEST(SettingsFile, SavedTextMatchesTheFileByteForByte) {
  TempDir dir;
  FakeSecretBox box;
  Json rec = load_cfg(dir / "settings.json", box);  // no file yet: the defaults
  rec["last_version"] = "57";
  Json account = Json::object();
  account["email"] = "sara@example.org";
  account["token"] = "tok-123";
  account["name"] = HEBREW_NAME;
  account["note"] = "tab\there/\x7f";
  rec["account"] = account;
  rec["hotkey_he"] = "";
  save_cfg(rec, dir / "settings.json", box);

  const std::string expected =
      "{\r\n"
      "  \"hotkey_yi\": \"ctrl+alt+y\",\r\n"
      "  \"hotkey_he\": \"\",\r\n"
      "  \"hotkey_en\": \"ctrl+alt+e\",\r\n"
      "  \"mode\": \"cloud\",\r\n"
      "  \"account\": {\r\n"
      "    \"email\": \"sara@example.org\",\r\n"
      "    \"token_protected\": \"ZmFrZTp1c2VyOjMyMS1rb3Q2OWY2NWU4MA==\",\r\n"
      "    \"name\": \"\\u05e9\\u05e8\\u05d4 \\ud83d\\ude00\",\r\n"
      "    \"note\": \"tab\\there/\\u007f\"\r\n"
      "  },\r\n"
      "  \"supabase_url\": \"" TOVALEN_SUPABASE_URL
      "\",\r\n"
      "  \"supabase_anon\": \"" TOVALEN_SUPABASE_ANON
      "\",\r\n"
      "  \"last_version\": \"57\"\r\n"
      "}";
  EXPECT_EQ(read_text(dir / "settings.json"), expected);

  // And it reads back to the same record.
  EXPECT_EQ(json_text(load_cfg(dir / "settings.json", box)), json_text(rec));
}

TEST(SettingsFile, NoTokenAndAFailedProtectWriteNeitherMember) {
  TempDir dir;
  FakeSecretBox box;
  Json rec = DEFAULTS();
  save_cfg(rec, dir / "settings.json", box);
  EXPECT_NE(read_text(dir / "settings.json").find("  \"account\": {},\r\n"), std::string::npos);

  rec["account"] = {{"email", "a@b.example"}, {"token", ""}};
  save_cfg(rec, dir / "settings.json", box);
  EXPECT_EQ(read_text(dir / "settings.json").find("token"), std::string::npos);

  box.fail_protect = true;
  rec["account"] = {{"email", "a@b.example"}, {"token", "secret-token"}};
  rec["hotkey_yi"] = "ctrl+f9";
  save_cfg(rec, dir / "settings.json", box);
  const std::string text = read_text(dir / "settings.json");
  EXPECT_EQ(text.find("token"), std::string::npos) << text;
  EXPECT_NE(text.find("\"email\": \"a@b.example\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ctrl+f9"), std::string::npos) << text;
}

// ---- reading ---------------------------------------------------------------------------------

// Two users' boxes: a blob of one does not open in the other, and a changed blob opens in none.
struct KeyFolders {
  std::shared_ptr<SecretBox> mine = std::make_shared<FakeSecretBox>("me");
  std::shared_ptr<SecretBox> theirs = std::make_shared<FakeSecretBox>("other");
};

std::string protected_by(SecretBox& box, const std::string& token) {
  return base64_encode(box.protect(token));
}

// The record load_cfg must give: the defaults with `changes` applied in order.
Json defaults_with(const Json& changes) {
  Json rec = DEFAULTS();
  rec["account"] = {{"token", ""}};
  for (const auto& [k, v] : changes.items()) rec[k] = v;
  return rec;
}

TEST(SettingsFile, LoadCases) {
  KeyFolders keys;
  const std::string mine = protected_by(*keys.mine, "tok-mine");
  const std::string theirs = protected_by(*keys.theirs, "tok-theirs");
  std::string tampered_blob = *base64_decode(mine);
  tampered_blob[tampered_blob.size() / 2] ^= 0x01;
  const std::string tampered = base64_encode(tampered_blob);
  const Json signed_out = {{"token", ""}};

  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    Json expected;                    // the whole record, in order
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, defaults_with({})},
      {"empty file", "", defaults_with({})},
      {"byte-order mark", "\xEF\xBB\xBF{\"hotkey_yi\": \"ctrl+f1\"}",
       defaults_with({{"hotkey_yi", "ctrl+f1"}})},
      {"broken JSON keeps the members read", "{\"hotkey_yi\": \"ctrl+f1\",",
       defaults_with({{"hotkey_yi", "ctrl+f1"}})},
      {"a JSON array", "[{\"hotkey_yi\": \"ctrl+f1\"}]", defaults_with({})},
      {"a JSON text", "\"hello\"", defaults_with({})},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", defaults_with({})},
      {"account null", "{\"hotkey_yi\": \"ctrl+f1\", \"account\": null}",
       defaults_with({{"hotkey_yi", "ctrl+f1"}})},
      {"account text", "{\"account\": \"sara\"}", defaults_with({})},
      {"account list", "{\"account\": [\"sara\"]}", defaults_with({})},
      {"plain legacy token",
       "{\"account\": {\"email\": \"e@x.example\", \"token\": \"legacy-1\", \"name\": \"N\"}}",
       defaults_with(
           {{"account", {{"email", "e@x.example"}, {"token", "legacy-1"}, {"name", "N"}}}})},
      {"protected token of this user",
       "{\"account\": {\"email\": \"e@x.example\", \"name\": \"N\", \"token_protected\": \"" +
           mine + "\", \"plan\": \"pro\"}}",
       defaults_with(
           {{"account",
             {{"email", "e@x.example"}, {"name", "N"}, {"token", "tok-mine"}, {"plan", "pro"}}}})},
      {"protected token of another user's key",
       "{\"account\": {\"email\": \"e@x.example\", \"name\": \"N\", \"token_protected\": \"" +
           theirs + "\"}}",
       defaults_with({{"account", {{"email", "e@x.example"}, {"name", "N"}, {"token", ""}}}})},
      {"tampered protected token",
       "{\"account\": {\"name\": \"N\", \"token_protected\": \"" + tampered + "\"}}",
       defaults_with({{"account", {{"name", "N"}, {"token", ""}}}})},
      {"protected token not Base64", "{\"account\": {\"token_protected\": \"%%%\"}}",
       defaults_with({{"account", signed_out}})},
      {"unreadable protected token wins over a plain one",
       "{\"account\": {\"token\": \"legacy\", \"token_protected\": \"" + theirs + "\"}}",
       defaults_with({{"account", signed_out}})},
      {"empty protected token falls back to the plain one",
       "{\"account\": {\"token_protected\": \"\", \"token\": \"legacy\"}}",
       defaults_with({{"account", {{"token", "legacy"}}}})},
      {"token of another type", "{\"account\": {\"token\": 42}}",
       defaults_with({{"account", signed_out}})},
      {"unknown keys keep their order after the defaults",
       "{\"zeta\": 1, \"hotkey_en\": \"ctrl+f3\", \"alpha\": {\"x\": [1]}, \"mode\": \"cloud\"}",
       defaults_with({{"hotkey_en", "ctrl+f3"}, {"zeta", 1}, {"alpha", {{"x", {1}}}}})},
      {"a default key keeps the file's value", "{\"supabase_url\": \"https://other.example\"}",
       defaults_with({{"supabase_url", "https://other.example"}})},
      {"Hebrew name", "{\"account\": {\"name\": \"\\u05e9\\u05e8\\u05d4\"}}",
       defaults_with({{"account", {{"name", "\u05e9\u05e8\u05d4"}, {"token", ""}}}})},
  };

  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) write_text(dir / "settings.json", *c.file);
    const Json got = load_cfg(dir / "settings.json", *keys.mine);
    EXPECT_EQ(json_text(got), json_text(c.expected)) << c.name;
  }
}

// Every file in `dir` whose name begins with settings.json.bad-.
std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) out.push_back(e.path());
  return out;
}

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(SettingsFile, ADamagedFileKeepsWhatIsReadableAndIsKeptAsideNeverOverwritten) {
  KeyFolders keys;
  const std::string token = protected_by(*keys.mine, "tok-mine");
  // A sound account, with `name` as given.
  auto account = [&](const std::string& name) {
    return "{\"email\": \"e@x.example\", \"name\": " + name + ", \"token_protected\": \"" + token +
           "\"}";
  };
  const Json signed_in = {{"email", "e@x.example"}, {"name", "N"}, {"token", "tok-mine"}};
  const Json signed_in_no_name = {{"email", "e@x.example"}, {"token", "tok-mine"}};

  struct Case {
    const char* name;
    std::string file;
    Json expected;
    bool aside;  // the file could not be read whole
  };
  const std::vector<Case> cases = {
      {"invalid UTF-8 in the name",
       "{\"hotkey_yi\": \"ctrl+f1\", \"account\": " + account("\"Sa\xffra\"") + "}",
       defaults_with({{"hotkey_yi", "ctrl+f1"}, {"account", signed_in_no_name}}), true},
      {"a NUL in the name",
       "{\"account\": " + account(std::string("\"Sa\0ra\"", 7)) + ", \"hotkey_en\": \"ctrl+f3\"}",
       defaults_with({{"hotkey_en", "ctrl+f3"}, {"account", signed_in_no_name}}), true},
      {"a NUL between members",
       "{\"account\": " + account("\"N\"") + "," + std::string(1, '\0') +
           " \"hotkey_he\": \"ctrl+f2\"}",
       defaults_with({{"account", signed_in}}), true},
      {"a value nested 300 deep under another key",
       "{\"account\": " + account("\"N\"") + ", \"zeta\": " + nested(300) + ", \"alpha\": 1}",
       defaults_with({{"account", signed_in}, {"alpha", 1}}), true},
      {"cut off in the last member", "{\"account\": " + account("\"N\"") + ", \"hotkey_yi\": \"ctr",
       defaults_with({{"account", signed_in}}), true},
      {"wrong types fall back to their defaults",
       "{\"hotkey_yi\": 5, \"hotkey_he\": null, \"hotkey_en\": [1], \"mode\": {}, "
       "\"supabase_url\": true, \"account\": " +
           account("\"N\"") + "}",
       defaults_with({{"account", signed_in}}), false},
      {"an address or a name that is no text", "{\"account\": {\"email\": 5, \"name\": [\"N\"]}}",
       defaults_with({}), false},
      {"not an object at all", "\xff\xfe{", defaults_with({}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "settings.json";
    write_text(file, c.file);
    const Json got = load_cfg(file, *keys.mine);
    EXPECT_EQ(json_text(got), json_text(c.expected));
    const auto aside = kept_aside(dir.path);
    if (!c.aside) {
      EXPECT_TRUE(aside.empty());
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), c.file) << "kept byte for byte";
    // The start's save writes what was read; the damaged original stays beside it.
    Settings cfg(got, file, keys.mine);
    cfg.save();
    EXPECT_EQ(read_text(aside[0]), c.file);
    EXPECT_EQ(json_text(load_cfg(file, *keys.mine)), json_text(c.expected))
        << "the saved file reads back as the same record, signed in where it was";
    EXPECT_EQ(kept_aside(dir.path).size(), 1u) << "a readable file is not kept aside again";
  }
}

TEST(SettingsFile, TheKeptAsideNameCarriesTheTime) {
  using namespace std::chrono;
  const auto when = sys_days{year{2026} / 12 / 31} + hours{23} + minutes{5} + seconds{9};
  EXPECT_EQ(settings_aside_file("/x/settings.json", when).filename().string(),
            "settings.json.bad-20261231T230509Z");
}

TEST(SettingsFile, LegacyTokenIsWrittenBackProtected) {
  KeyFolders keys;
  TempDir dir;
  write_text(
      dir / "settings.json",
      "{\"account\": {\"email\": \"e@x.example\", \"token\": \"legacy-1\", \"name\": \"N\"}, "
      "\"zeta\": true}");
  const Json rec = load_cfg(dir / "settings.json", *keys.mine);
  save_cfg(rec, dir / "settings.json", *keys.mine);

  const std::string text = read_text(dir / "settings.json");
  EXPECT_EQ(text.find("\"token\""), std::string::npos) << text;
  EXPECT_EQ(text.find("legacy-1"), std::string::npos) << text;
  const Json file = Json::parse(text);
  ASSERT_TRUE(file["account"]["token_protected"].is_string()) << text;
  std::vector<std::string> order;
  for (const auto& [k, v] : file["account"].items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"email", "token_protected", "name"}));
  EXPECT_EQ(file.back(), true);  // the unknown key, last

  const Json again = load_cfg(dir / "settings.json", *keys.mine);
  EXPECT_EQ(again["account"]["token"], "legacy-1");
  // Another user's key cannot open it, but the rest of the account stays.
  const Json foreign = load_cfg(dir / "settings.json", *keys.theirs);
  EXPECT_EQ(foreign["account"]["token"], "");
  EXPECT_EQ(foreign["account"]["email"], "e@x.example");
  EXPECT_EQ(foreign["account"]["name"], "N");
}

// ---- saving ----------------------------------------------------------------------------------

TEST(SettingsFile, FailedSaveSaysSoOnTheConsoleAndLeavesNothingBehind) {
  TempDir dir;
  FakeSecretBox box;
  // A folder where the file should be: the temporary file is written, but cannot replace it.
  const auto in_the_way = dir / "settings.json";
  std::filesystem::create_directories(in_the_way / "inside");
  Json rec = DEFAULTS();
  rec["hotkey_yi"] = "ctrl+f5";

  testing::internal::CaptureStdout();
  save_cfg(rec, in_the_way, box);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[cfg] save failed: cannot replace ", 0), 0u) << out;
  EXPECT_NE(out.find("settings.json"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_directory(in_the_way / "inside"));
  // The temporary file went with the failure.
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    EXPECT_FALSE(is_temp_file_for(in_the_way, e.path())) << e.path();

  testing::internal::CaptureStdout();
  save_cfg(rec, dir / "missing-folder" / "settings.json", box);
  const std::string missing = testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing.rfind("[cfg] save failed: cannot create ", 0), 0u) << missing;
}

// The temporary names: fresh each time, and recognised for exactly the file they belong to.
TEST(AtomicFile, TemporaryNames) {
  const std::filesystem::path file = std::filesystem::path("d") / "settings.json";
  const auto a = unique_temp_file_for(file), b = unique_temp_file_for(file);
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_temp_file_for(file, a));
  EXPECT_TRUE(is_temp_file_for(file, b));
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {"settings.json.a1b2c3.tmp", true},  {"settings.json.tmp", false},
      {"settings.json.a1b2c.tmp", false},  {"settings.json.a1b2c3d.tmp", false},
      {"settings.json.A1B2C3.tmp", false}, {"settings.json.a1/2c3.tmp", false},
      {"history.json.a1b2c3.tmp", false},  {"settings.json.a1b2c3.bak", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temp_file_for(file, std::filesystem::path("d") / c.name), c.ours);
  }
  EXPECT_FALSE(is_temp_file_for(file, std::filesystem::path("e") / "settings.json.a1b2c3.tmp"));
}

TEST(SettingsStore, ConcurrentChangesAndSavesEndWithTheLatestRecordInTheFile) {
  TempDir dir;
  auto box = std::make_shared<FakeSecretBox>();
  Settings cfg(load_cfg(dir / "settings.json", *box), dir / "settings.json", box);
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&cfg, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        cfg.set("k" + std::to_string(t), i);
        Json account = cfg.account();
        account["token"] = "tok";
        cfg.set("account", account);
        cfg.save();
      }
    });
  }
  for (auto& th : threads) th.join();

  const Json file = load_cfg(dir / "settings.json", *box);
  EXPECT_EQ(json_text(file), json_text(cfg.snapshot()));
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(file["k" + std::to_string(t)], ROUNDS - 1);
}

TEST(SettingsStore, ReadsAndChanges) {
  TempDir dir;
  auto box = std::make_shared<FakeSecretBox>();
  Settings cfg(load_cfg(dir / "settings.json", *box), dir / "settings.json", box);
  EXPECT_EQ(cfg.text("hotkey_he"), "ctrl+alt+h");
  EXPECT_EQ(cfg.text("missing"), "");
  EXPECT_TRUE(cfg.get("missing").is_null());
  cfg.set("last_version", "3");
  cfg.set("hotkey_he", 7);
  EXPECT_EQ(cfg.text("hotkey_he"), "");  // not a text
  EXPECT_EQ(cfg.get("hotkey_he"), 7);
  EXPECT_EQ(cfg.snapshot().back(), "3");
  cfg.set("account", "broken");
  EXPECT_EQ(cfg.account(), Json::object());
}

}  // namespace
}  // namespace tovalen
