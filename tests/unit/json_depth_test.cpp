// Outside JSON nested deep enough to exhaust the stack of the recursive writer: refused where it
// comes in (the settings file, service answers, page calls) with each place's own failure path.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/api.h"
#include "base/json_text.h"
#include "bridge/dispatch.h"
#include "config/settings.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::TempDir;

// Far beyond what the writer's recursion survives on an 8 MB stack.
constexpr int HOSTILE_DEPTH = 100000;

// `levels` arrays around `inner`.
std::string arrays(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}
// `levels` objects, each holding the next under "k".
std::string objects(int levels, const std::string& inner = "1") {
  std::string out;
  for (int i = 0; i < levels; ++i) out += R"({"k":)";
  return out + inner + std::string(levels, '}');
}

TEST(OutsideJson, NestingUpToTheLimitIsReadDeeperIsRefused) {
  struct Case {
    std::string name;
    std::string text;
    bool read;
  };
  const std::vector<Case> cases = {
      {"a scalar", "1", true},
      {"arrays at the limit", arrays(JSON_MAX_DEPTH), true},
      {"arrays one past the limit", arrays(JSON_MAX_DEPTH + 1), false},
      {"objects at the limit", objects(JSON_MAX_DEPTH), true},
      {"objects one past the limit", objects(JSON_MAX_DEPTH + 1), false},
      {"objects and arrays mixed past the limit",
       objects(JSON_MAX_DEPTH / 2, arrays(JSON_MAX_DEPTH / 2 + 1)), false},
      {"empty containers count too", arrays(JSON_MAX_DEPTH, "[]"), false},
      {"a deep second member", "[" + arrays(3) + "," + arrays(JSON_MAX_DEPTH) + "]", false},
      {"siblings at the limit each",
       "[" + arrays(JSON_MAX_DEPTH - 1) + "," + arrays(JSON_MAX_DEPTH - 1) + "]", true},
      {"brackets inside a string are text", "[\"" + std::string(5000, '[') + "\"]", true},
      {"hostile arrays", arrays(HOSTILE_DEPTH), false},
      {"hostile objects", objects(HOSTILE_DEPTH), false},
      {"unclosed hostile arrays", std::string(HOSTILE_DEPTH, '['), false},
      {"not JSON at all", "[1,", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = parse_json(c.text);
    EXPECT_EQ(!got.is_discarded(), c.read);
    // Whatever was read can be written again.
    if (c.read) {
      EXPECT_EQ(json_text(got), json_text(Json::parse(c.text)));
    }
  }
}

TEST(OutsideJson, TheThrowingReaderNamesTheFailure) {
  EXPECT_THROW(parse_json_or_throw(arrays(HOSTILE_DEPTH)), JsonTooDeep);
  EXPECT_THROW(parse_json_or_throw("{\"a\":"), Json::parse_error);
  try {
    parse_json_or_throw(objects(JSON_MAX_DEPTH + 1));
    ADD_FAILURE() << "no failure";
  } catch (const JsonTooDeep& e) {
    EXPECT_STREQ(e.what(), "JSON nested deeper than 256 levels");
  }
}

TEST(OutsideJson, ADeepValueInTheSettingsFileIsLeftOutAndTheNextSaveWorks) {
  TempDir dir;
  FakeSecretBox box;
  const auto file = dir / "settings.json";
  Json expected = load_cfg(dir / "absent.json", box);
  expected["hotkey_yi"] = "alt+v";  // the rest of the file is read
  for (const std::string& deep : {arrays(HOSTILE_DEPTH), objects(HOSTILE_DEPTH)}) {
    {
      std::ofstream out(file, std::ios::binary);
      out << R"({"hotkey_yi":"alt+v","junk":)" << deep << "}";
    }
    const Json rec = load_cfg(file, box);
    EXPECT_EQ(rec, expected);
    save_cfg(rec, file, box);
    EXPECT_EQ(load_cfg(file, box), rec);
    EXPECT_EQ(test::read_text(file).find("junk"), std::string::npos);
  }
  // Nesting within the limit is kept and written back.
  {
    std::ofstream out(file, std::ios::binary);
    out << R"({"hotkey_yi":"alt+v","kept":)" << arrays(JSON_MAX_DEPTH - 1) << "}";
  }
  const Json rec = load_cfg(file, box);
  EXPECT_EQ(rec["hotkey_yi"], "alt+v");
  save_cfg(rec, file, box);
  EXPECT_EQ(load_cfg(file, box)["kept"], Json::parse(arrays(JSON_MAX_DEPTH - 1)));
}

// An Api over fakes whose HTTP client answers every request with one 2xx body.
struct DeepAnswerRig {
  DeepAnswerRig() {
    Platform p;
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
    p.http_client = [h = http] { return h; };
    api = std::make_unique<Api>(std::move(p), AppPaths{dir.path, dir.path});
    window->create(WindowSpec{}, make_bridge(*api));
    api->window = window;
  }
  TempDir dir;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeWebView> window = std::make_shared<FakeWebView>();
  std::unique_ptr<Api> api;
};

TEST(OutsideJson, ADeepAccountAnswerIsNoAnswerForThePage) {
  DeepAnswerRig rig;
  const Json earlier = {{"email", "a@b.c"}, {"name", "A"}, {"token", "tok"}};
  rig.api->cfg.set("account", earlier);
  for (const std::string& deep :
       {arrays(HOSTILE_DEPTH), R"({"ok":true,"token":"t","x":)" + objects(HOSTILE_DEPTH) + "}"}) {
    rig.http->answer_json(deep);
    const Json answer = Json::parse(rig.window->call("account_login", R"(["a@b.c","0042"])"));
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("nested deeper"), std::string::npos)
        << answer;
    // No answer from the service: the signed-in record stays as it was.
    EXPECT_EQ(rig.api->cfg.account(), earlier);
  }
}

TEST(OutsideJson, ADeepTranscriptionAnswerIsNotJson) {
  DeepAnswerRig rig;
  rig.http->answer_json(R"({"status":"COMPLETED","text":)" + arrays(HOSTILE_DEPTH) + "}");
  try {
    rig.api->_cloud_transcribe(std::vector<float>(1600, 0.1f), "en");
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("transcription answer is not JSON", 0), 0u) << e.what();
  }
  EXPECT_EQ(rig.http->requests().size(), 1u) << "not a transient failure: no retry";
}

TEST(OutsideJson, APageCallWithDeepArgumentsIsRefusedAndNothingRuns) {
  DeepAnswerRig rig;
  for (const std::string& deep : {"[" + arrays(HOSTILE_DEPTH) + "]", objects(HOSTILE_DEPTH)}) {
    EXPECT_THROW(rig.window->call("fit_height", deep), BridgeError);
  }
  EXPECT_THROW(rig.window->call("account_lookup", "[" + arrays(JSON_MAX_DEPTH) + "]"), BridgeError);
  EXPECT_TRUE(rig.window->sizes().empty());
  EXPECT_TRUE(rig.http->requests().empty());
  // Within the limit the call runs.
  rig.http->answer_json(R"({"ok":true,"exists":false})");
  EXPECT_EQ(rig.window->call("account_lookup", "[" + arrays(JSON_MAX_DEPTH - 1) + "]"),
            R"({"ok":true,"exists":false})");
}

}  // namespace
}  // namespace tovalen
