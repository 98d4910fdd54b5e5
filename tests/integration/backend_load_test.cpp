// The tovalen-backend program under load and abuse on loopback: idle, slow and oversized clients
// cannot lock others out or blow its memory, parallel PIN guesses cannot beat the lockout, and
// requests a web page could make are refused. Every loop is bounded; the figures are printed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json_text.h"
#include "platform/websocket_client.h"
#include "tests/support/backend_process.h"
#include "tests/support/eventually.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawConnection;
using test::RawReply;
using test::request_text;
using test::round_trip;

constexpr auto START_LIMIT = 60s;  // bounds a broken start, not a measured figure
constexpr const char* ACCOUNT = "/.netlify/functions/account";
constexpr const char* TRANSCRIBE = "/.netlify/functions/transcribe";
constexpr int IDLE_CLIENTS = 1000;
constexpr int PARALLEL = 500;
constexpr int MAX_CONNECTIONS = 256;  // the program's default
constexpr std::size_t MB = 1024 * 1024;
// What the process may grow by, over its resident size before (it holds the speech model
// already): a refused 100 MB body costs nothing; 500 sign-ins run 4 scrypt checks (16 MB each)
// at once; 500 transcriptions hold at most 128 MB of bodies at once, plus what the 4 being
// recognised take.
constexpr std::size_t REFUSED_BODY_GROWTH = 16 * MB;
constexpr std::size_t SIGN_IN_GROWTH = 4 * 16 * MB + 32 * MB;
constexpr std::size_t TRANSCRIBE_GROWTH = 128 * MB + 48 * MB;
// What a flood of the realtime service or the downloads may leave the process holding, or grow
// it by at its peak: far under what one flood brings (hundreds of MB).
constexpr std::size_t FLOOD_KEPT = 48 * MB;
constexpr std::size_t FLOOD_PEAK = 160 * MB;
constexpr std::size_t REALTIME_FRAME = 1000 * 1000;  // under the service's 1 MiB frame limit
constexpr int FRAMES_PER_SECOND = 80;                // under its rate limit of 100
const std::string REALTIME_KEY = "load-test-realtime-key";
// AddressSanitizer holds freed memory back (its quarantine, 256 MB) and pads every block, and
// ThreadSanitizer keeps shadow memory and its own allocator: the bounds are the real
// allocator's, and under a sanitizer the figures are printed only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_BOUNDS = false;
#else
constexpr bool MEMORY_BOUNDS = true;
#endif

// Under a sanitizer a 1 MB frame takes the service a good part of a second: the realtime floods
// are cut to a tenth there, where their figures are printed only.
constexpr int FLOOD_SCALE = MEMORY_BOUNDS ? 1 : 10;

const std::string EMAIL = "load@example.org";
const std::string PIN = "5813";

// A field of /proc/PID/status in bytes ("VmHWM", "VmRSS").
std::size_t proc_status(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1)) * 1024;
  return 0;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

// The soft descriptor limit raised to at least `want` (the backend inherits it).
void raise_descriptor_limit(rlim_t want) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  std::printf("descriptor limit: soft %llu, hard %llu\n",
              static_cast<unsigned long long>(rl.rlim_cur),
              static_cast<unsigned long long>(rl.rlim_max));
  if (rl.rlim_cur < want) {
    rl.rlim_cur = std::min(want, rl.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  ASSERT_GE(rl.rlim_cur, want) << "the hard limit leaves too few descriptors for this test";
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A realtime client of the backend on its public key (the program's WebSocket client).
std::unique_ptr<WebSocket> realtime_client(std::uint16_t port) {
  WebSocketOptions o;
  o.ping_interval = std::chrono::hours(1);
  return make_websocket_client()->open("ws://127.0.0.1:" + std::to_string(port) +
                                           "/realtime/v1/websocket?apikey=" + REALTIME_KEY +
                                           "&vsn=1.0.0",
                                       o);
}

Json phx(const std::string& topic, const std::string& event, Json payload, const std::string& ref) {
  return {{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}};
}

Json phx_broadcast(const std::string& topic, const std::string& event, Json inner) {
  return phx(topic, "broadcast",
             {{"type", "broadcast"}, {"event", event}, {"payload", std::move(inner)}}, "b");
}

// The next frame whose event or ref is `what`, within `limit`; null when none came.
Json wait_for(WebSocket& ws, const std::string& what, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto got = ws.receive(100ms);
    if (got.kind == WebSocketReceived::Kind::closed) return nullptr;
    if (got.kind != WebSocketReceived::Kind::message) continue;
    Json f = Json::parse(got.text, nullptr, false);
    if (f.is_discarded()) continue;
    if (f.value("event", "") == what || (f.contains("ref") && f["ref"] == what)) return f;
    if (f.value("event", "") == "broadcast" && f["payload"].value("event", "") == what) return f;
  }
  return nullptr;
}

// Sends `n` frames made by `make`, paced under the service's rate limit.
void send_paced(WebSocket& ws, int n, const std::function<std::string(int)>& make) {
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (i % FRAMES_PER_SECOND == 0) {
      std::this_thread::sleep_until(next);
      next += 1s;
    }
    ws.send(make(i));
  }
}

class BackendLoad : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::fresh_dir("backend-load"); }
  void TearDown() override {
    backend.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void start(const std::vector<std::string>& args = {}) {
    backend = std::make_unique<test::BackendProcess>(dir, dir / "data", args);
    port = static_cast<std::uint16_t>(backend->wait_port(START_LIMIT));
    ASSERT_NE(port, 0) << backend->output();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string post(const std::string& path, const Json& body) const {
    return request_text("POST", path, host(), json_text(body));
  }
  std::optional<RawReply> call(const Json& body) const {
    return round_trip(port, post(ACCOUNT, body));
  }
  void register_user() {
    auto r = call({{"action", "register"},
                   {"email", EMAIL},
                   {"name", "Load Test"},
                   {"phone", ""},
                   {"pin", PIN},
                   {"deviceId", "M-load"}});
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
  }
  Json login_body(const std::string& pin) const {
    return {{"action", "login"}, {"email", EMAIL}, {"pin", pin}, {"deviceId", "M-load"}};
  }
  // The resident size now, the peak starting afresh from it.
  std::size_t rss() const {
    std::ofstream("/proc/" + std::to_string(backend->pid()) + "/clear_refs") << "5";
    return proc_status(backend->pid(), "VmRSS");
  }
  std::size_t peak() const { return proc_status(backend->pid(), "VmHWM"); }

  fs::path dir;
  std::unique_ptr<test::BackendProcess> backend;
  std::uint16_t port = 0;
};

TEST_F(BackendLoad, AThousandIdleConnectionsDoNotLockAClientOut) {
  raise_descriptor_limit(IDLE_CLIENTS + 2 * MAX_CONNECTIONS + 256);
  start();
  const std::string out = backend->output();
  EXPECT_NE(out.find("limits: 256 connections, header 16 KB within 10 s"), std::string::npos)
      << out;

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < IDLE_CLIENTS; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<RawReply> health;
  int attempts = 0;
  ASSERT_TRUE(test::eventually([&] {
    ++attempts;
    health = round_trip(port, request_text("GET", "/health", host()), 5s);
    return health && health->status == 200;
  })) << (health ? health->body : "no reply");
  // The newest connection is served at once: idle ones make room for it, whatever their age.
  EXPECT_EQ(attempts, 1);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(health->body, R"({"ok":true})");
  // Connections evicted or refused a moment ago may still be closing; the idle clients stay
  // connected meanwhile, so a backend that kept one descriptor each never gets under the bound.
  const std::size_t bound = 2 * MAX_CONNECTIONS + 64;
  std::size_t fds = 0;
  EXPECT_TRUE(test::eventually([&] {
    fds = open_descriptors(backend->pid());
    return fds <= bound;
  })) << fds
      << " descriptors, more than " << bound;
  std::printf(
      "%d idle connections held: /health answered after %.2f s at attempt %d; backend holds %zu "
      "descriptors\n",
      IDLE_CLIENTS, waited, attempts, fds);
}

TEST_F(BackendLoad, SlowShortAndIdleClientsAreCutAtTheirTimeOuts) {
  start({"--header-timeout-ms", "1000", "--body-timeout-ms", "1000", "--idle-timeout-ms", "1000"});
  struct Case {
    const char* name;
    std::string first;  // sent at once
    bool drip;          // then a header that never ends, a byte every 100 ms
    bool answer_first;  // a whole request answered before the connection idles
  };
  const std::vector<Case> cases = {
      {"a header a byte at a time", "GET /health HTTP/1.1\r\nHost: " + host() + "\r\n", true,
       false},
      {"a body shorter than its Content-Length",
       "POST /.netlify/functions/account HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"action\":",
       false, false},
      {"a kept-alive connection left idle", request_text("GET", "/health", host()), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port);
    ASSERT_TRUE(conn.ok());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.send(c.first));
    if (c.answer_first) {
      auto r = conn.read_reply();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
    bool cut = false;
    if (c.drip) {
      // 200 bytes at 100 ms would take 20 s: far past the time-out.
      for (int i = 0; i < 200 && !cut; ++i) cut = !conn.send("X") || conn.closed_within(100ms);
    } else {
      cut = conn.closed_within(20s);
    }
    const double after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: cut after %.2f s (time-out 1 s)\n", c.name, after);
    EXPECT_TRUE(cut);
  }
  // The server itself is none the worse.
  auto r = round_trip(port, request_text("GET", "/health", host()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(BackendLoad, OversizedRequestsAreRefusedWithMemoryBounded) {
  start();
  const std::string big_header = "X-Pad: " + std::string(20 * 1024, 'a');
  struct Case {
    const char* name;
    std::string head;
    std::size_t body_bytes;  // then sent in 1 MB pieces until the server stops reading
    bool chunked;
    int status;
    std::size_t growth;
  };
  const std::string post_head = "POST /.netlify/functions/transcribe HTTP/1.1\r\nHost: " + host() +
                                "\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases = {
      {"a 100 MB body", post_head + "Content-Length: " + std::to_string(100 * MB) + "\r\n\r\n",
       100 * MB, false, 413, REFUSED_BODY_GROWTH},
      {"a 100 MB chunked body", post_head + "Transfer-Encoding: chunked\r\n\r\n", 100 * MB, true,
       411, REFUSED_BODY_GROWTH},
      {"a 20 KB header",
       "GET /health HTTP/1.1\r\nHost: " + host() + "\r\n" + big_header + "\r\n\r\n", 0, false, 431,
       REFUSED_BODY_GROWTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = rss();
    RawConnection conn(port);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(c.head));
    std::thread sender([&] {
      const std::string piece(MB, '7');
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", MB);
      for (std::size_t sent = 0; sent < c.body_bytes; sent += MB)
        if (!conn.send(c.chunked ? size_line + piece + "\r\n" : piece)) break;
    });
    auto reply = conn.read_reply();
    sender.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(Json::parse(reply->body, nullptr, false).contains("error")) << reply->body;
    const std::size_t grew = peak() > before ? peak() - before : 0;
    std::printf("%s: %d, peak resident memory %zu MB over the %zu MB before (bound %zu MB)\n",
                c.name, reply->status, grew / MB, before / MB, c.growth / MB);
    EXPECT_LT(grew, c.growth);
  }
}

// Fires `n` copies of `text` at once, each on its own connection; the statuses by count.
std::map<int, int> fire(std::uint16_t port, const std::string& text, int n) {
  std::vector<int> status(n, 0);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto r = round_trip(port, text, 120s);
      status[i] = r ? r->status : -1;
    });
  go = true;
  for (auto& t : threads) t.join();
  std::map<int, int> by;
  for (int s : status) ++by[s];
  return by;
}

std::string statuses(const std::map<int, int>& by) {
  std::string s;
  for (const auto& [status, n] : by)
    s += std::to_string(n) + " × " + (status < 0 ? "no answer" : std::to_string(status)) + "  ";
  return s;
}

TEST_F(BackendLoad, FiveHundredParallelSignInsCompleteOrAreToldToComeBack) {
  start();
  register_user();
  const std::size_t before = rss();
  auto by = fire(port, post(ACCOUNT, login_body(PIN)), PARALLEL);
  const std::size_t grew = peak() > before ? peak() - before : 0;
  std::printf("%d parallel sign-ins: %s; peak resident memory %zu MB over %zu MB (bound %zu MB)\n",
              PARALLEL, statuses(by).c_str(), grew / MB, before / MB, SIGN_IN_GROWTH / MB);
  EXPECT_EQ(by[200] + by[503], PARALLEL) << statuses(by);
  EXPECT_GT(by[200], 0);
  if (MEMORY_BOUNDS) EXPECT_LT(grew, SIGN_IN_GROWTH);
}

TEST_F(BackendLoad, FiveHundredParallelTranscriptionsCompleteOrAreToldToComeBack) {
  const fs::path grammar = dir / "phrases.txt";
  std::ofstream(grammar) << "hello world\n";
  // A shorter queue than the program's default, so that the recognitions accepted end soon.
  start({"--grammar", grammar.string(), "--queue-limit", "16"});
  // 1 MB of WAV: 32 s of quiet noise at 16 kHz.
  std::string pcm((MB - 44) & ~std::size_t(1), '\0');
  for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i] = static_cast<char>((i * 7919) % 61);
  auto le = [](std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  const std::string wav = "RIFF" + le(36 + pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                          le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" +
                          le(pcm.size(), 4) + pcm;
  const Json body = {
      {"audio", base64_encode(wav)}, {"model", "english"}, {"language", "en"}, {"user", ""}};
  const std::size_t before = rss();
  auto by = fire(port, post(TRANSCRIBE, body), PARALLEL);
  const std::size_t grew = peak() > before ? peak() - before : 0;
  std::printf(
      "%d parallel 1 MB transcriptions: %s; peak resident memory %zu MB over %zu MB (bound %zu "
      "MB)\n",
      PARALLEL, statuses(by).c_str(), grew / MB, before / MB, TRANSCRIBE_GROWTH / MB);
  EXPECT_EQ(by[200] + by[503], PARALLEL) << statuses(by);
  EXPECT_GT(by[200], 0);
  if (MEMORY_BOUNDS) EXPECT_LT(grew, TRANSCRIBE_GROWTH);
}

TEST_F(BackendLoad, FiftyParallelGuessesCannotBeatTheLockout) {
  start();
  register_user();
  struct Case {
    const char* name;
    const char* wrong_line;  // logged for each secret compared and found wrong ...
    const char* right_line;  // ... and for the right one
    const char* secret;      // printf form of a wrong guess from its number
  };
  const std::vector<Case> cases = {
      {"reset codes", "wrong reset code for", "PIN reset for", "%06d"},
      {"PINs", "wrong PIN for", "signed in", "%04d"},
  };
  constexpr int GUESSES = 49;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool codes = std::string(c.secret) == "%06d";
    const std::size_t from = backend->output().size();  // this case's lines come after
    auto lines = [&](const char* what) { return count_of(backend->output().substr(from), what); };
    std::string code;
    if (codes) {
      ASSERT_TRUE(call({{"action", "reset-pin"}, {"email", EMAIL}}));
      std::smatch m;
      const std::string out = backend->output();
      ASSERT_TRUE(
          std::regex_search(out, m, std::regex("reset code for " + EMAIL + ": ([0-9]{6})")));
      code = m[1];
    }
    auto guess = [&](const std::string& secret) {
      return codes ? Json{{"action", "reset-pin"},
                          {"email", EMAIL},
                          {"code", secret},
                          {"newPin", "2468"}}
                   : login_body(secret);
    };
    std::vector<std::thread> threads;
    std::vector<std::string> answers(GUESSES + 1);
    std::atomic<bool> go{false};
    for (int i = 0; i < GUESSES; ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        char secret[16];
        std::snprintf(secret, sizeof secret, c.secret, 1000 + i);
        if (secret == PIN || secret == code) secret[1] = secret[1] == '9' ? '8' : '9';
        auto r = call(guess(secret));
        answers[i] = r ? r->body : "";
      });
    go = true;
    // The right one joins once the wrong ones have used up the attempts.
    EXPECT_TRUE(test::eventually([&] { return lines(c.wrong_line) >= 5; }));
    auto right = call(guess(codes ? code : PIN));
    for (auto& t : threads) t.join();
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 429) << right->body;
    answers[GUESSES] = right->body;

    const std::size_t compared = lines(c.wrong_line) + lines(c.right_line);
    std::printf("%d parallel wrong %s and the right one: %zu compared\n", GUESSES, c.name,
                compared);
    EXPECT_LE(compared, 5u);
    for (const auto& a : answers) EXPECT_EQ(a.find("token"), std::string::npos) << a;
    if (codes) {
      // Locked code entry leaves PIN sign-in alone.
      auto pin = call(login_body(PIN));
      ASSERT_TRUE(pin);
      EXPECT_EQ(pin->status, 200) << pin->body;
    }
  }
}

TEST_F(BackendLoad, RequestsAWebPageCouldMakeAreRefused) {
  start();
  const Json reg = {{"action", "register"}, {"email", "page@example.org"},
                    {"name", "Page"},       {"phone", ""},
                    {"pin", "1234"},        {"deviceId", "M-page"}};
  const std::string body = json_text(reg);
  struct Case {
    const char* name;
    std::string text;
    int status;
  };
  const std::vector<Case> cases = {
      {"a cross-origin POST",
       request_text("POST", ACCOUNT, host(), body, "application/json",
                    {"Origin: https://evil.example"}),
       403},
      {"a simple text/plain POST", request_text("POST", ACCOUNT, host(), body, "text/plain"), 415},
      {"a form POST",
       request_text("POST", ACCOUNT, host(), body, "application/x-www-form-urlencoded"), 415},
      {"a POST without a type", request_text("POST", ACCOUNT, host(), body, ""), 415},
      {"a rebound host name",
       request_text("POST", ACCOUNT, "evil.example:" + std::to_string(port), body), 403},
      {"another port", request_text("POST", ACCOUNT, "127.0.0.1:1", body), 403},
      {"no Host", request_text("POST", ACCOUNT, "", body), 403},
      {"a cross-origin GET",
       request_text("GET", "/health", host(), "", "", {"Origin: http://127.0.0.1:8000"}), 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = round_trip(port, c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_TRUE(Json::parse(r->body, nullptr, false).contains("error")) << r->body;
  }
  auto lookup = call({{"action", "lookup"}, {"email", "page@example.org"}});
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->body, R"({"ok":true,"exists":false})") << "a refused request registered";
  // Our own client's form passes.
  auto own = round_trip(
      port, request_text("POST", ACCOUNT, host(), body, "application/json; charset=utf-8"));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200) << own->body;
}

}  // namespace
}  // namespace tovalen

namespace tovalen {
namespace {

TEST_F(BackendLoad, TrickledBodiesEndAtTheirDeadlineAndStarveNoOne) {
  // Each wait on the body is short of the per-wait limit; the whole body is not.
  start({"--body-timeout-ms", "2000", "--body-deadline-ms", "4000"});
  register_user();
  constexpr int TRICKLERS = 4;  // 4 × 64 MB announced: twice the body budget
  std::vector<std::unique_ptr<RawConnection>> slow;
  const std::string head =
      "POST /.netlify/functions/transcribe HTTP/1.1\r\nHost: " + host() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(64 * MB) +
      "\r\n\r\n{";
  const std::size_t before = rss();
  for (int i = 0; i < TRICKLERS; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->ok() && slow.back()->send(head));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> cut{0};
  std::thread drip([&] {
    std::vector<bool> gone(TRICKLERS, false);
    while (!stop && cut < TRICKLERS) {
      for (int i = 0; i < TRICKLERS; ++i) {
        if (gone[i]) continue;
        // A byte every 500 ms: each wait well inside its limit.
        if (!slow[i]->send(" ") || slow[i]->closed_within(500ms / TRICKLERS)) {
          gone[i] = true;
          ++cut;
        }
      }
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  // While they trickle, a sign-in is answered.
  auto signed_in = call(login_body(PIN));
  const bool dripping = cut == 0;
  const bool all_cut = test::eventually([&] { return cut == TRICKLERS; }, 30s);
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop = true;
  drip.join();
  const std::size_t grew = peak() > before ? peak() - before : 0;
  std::printf(
      "%d bodies of 64 MB trickled: sign-in answered %d while they dripped; all cut after %.2f s "
      "(deadline 4 s); peak resident memory %zu MB over %zu MB\n",
      TRICKLERS, signed_in ? signed_in->status : -1, after, grew / MB, before / MB);
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 200) << signed_in->body;
  EXPECT_TRUE(dripping) << "the trickle ended before the sign-in was answered";
  EXPECT_TRUE(all_cut);
}

TEST_F(BackendLoad, AtTheLimitStalledBusyAndUpgradedConnectionsMakeRoom) {
  raise_descriptor_limit(2 * MAX_CONNECTIONS + 256);
  struct Case {
    const char* name;
    std::string text;  // sent on each, then nothing more
  };
  const std::vector<Case> cases = {
      {"256 bodies that stalled",
       "POST /.netlify/functions/account HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: "
       "application/json\r\nContent-Length: 1000\r\n\r\n{\"action\":"},
      {"256 WebSockets that went quiet",
       "GET /realtime/v1/websocket?apikey=" + REALTIME_KEY +
           "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
           "13\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stalled bodies would otherwise be held for 30 s, quiet WebSockets for a minute.
    start({"--realtime-key", REALTIME_KEY, "--worker", "off", "--body-timeout-ms", "30000"});
    std::string text = c.text;
    text.replace(text.find("PORT"), 4, std::to_string(port));
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < MAX_CONNECTIONS; ++i) {
      held.push_back(std::make_unique<RawConnection>(port));
      ASSERT_TRUE(held.back()->ok() && held.back()->send(text)) << i;
    }
    // Each has been taken up (a WebSocket answered with its upgrade) before the newcomer.
    if (text.rfind("GET", 0) == 0) {
      for (auto& h : held) ASSERT_TRUE(h->answering_within(10s));
    }
    // Told to come back until they have stalled a moment, then served.
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<RawReply> health;
    const bool served = test::eventually([&] {
      health = round_trip(port, request_text("GET", "/health", host()), 5s);
      return health && health->status == 200;
    });
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s held: /health answered %d after %.2f s\n", c.name, health ? health->status : -1,
                waited);
    EXPECT_TRUE(served) << (health ? health->body : "no reply");
    held.clear();
    backend.reset();
  }
}

TEST_F(BackendLoad, RealtimeFloodsLeaveMemoryBounded) {
  const fs::path no_model = dir / "no-grammar.txt";  // missing: the worker decodes nothing
  start({"--realtime-key", REALTIME_KEY, "--grammar", no_model.string()});
  ASSERT_TRUE(test::eventually(
      [&] { return backend->output().find("[stt-worker] connected") != std::string::npos; }));
  const std::string big(REALTIME_FRAME - 200, 'x');
  struct Case {
    const char* name;
    std::function<void()> flood;  // ends with its connections closed
  };
  const std::vector<Case> cases = {
      {"400 frames of 1 MB, then gone",
       [&] {
         auto ws = realtime_client(port);
         send_paced(*ws, 400 / FLOOD_SCALE, [&](int) {
           return json_text(phx("phoenix", "heartbeat", {{"pad", big}}, "h"));
         });
         ws->send(json_text(phx("phoenix", "heartbeat", Json::object(), "last")));
         ASSERT_FALSE(wait_for(*ws, "last").is_null());
       }},
      {"a client that never reads, sent 300 frames of 1 MB",
       [&] {
         namespace ws = boost::beast::websocket;
         boost::asio::io_context io;
         ws::stream<boost::asio::ip::tcp::socket> sink(io);
         sink.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
         sink.handshake("127.0.0.1",
                        "/realtime/v1/websocket?apikey=" + REALTIME_KEY + "&vsn=1.0.0");
         sink.write(
             boost::asio::buffer(json_text(phx("realtime:sink", "phx_join", Json::object(), "j"))));
         boost::beast::flat_buffer reply;
         sink.read(reply);  // its join's answer; from here on it reads nothing
         auto sender = realtime_client(port);
         sender->send(json_text(phx("realtime:sink", "phx_join", Json::object(), "j")));
         ASSERT_FALSE(wait_for(*sender, "j").is_null());
         send_paced(*sender, 300 / FLOOD_SCALE, [&](int) {
           return json_text(phx_broadcast("realtime:sink", "pad", {{"pad", big}}));
         });
         sender->send(json_text(phx("phoenix", "heartbeat", Json::object(), "last")));
         ASSERT_FALSE(wait_for(*sender, "last").is_null());
       }},
      {"100 joins with 1 MB topic names",
       [&] {
         auto ws = realtime_client(port);
         send_paced(*ws, 100 / FLOOD_SCALE, [&](int i) {
           return json_text(phx("realtime:" + std::to_string(i) + big, "phx_join", Json::object(),
                                "j" + std::to_string(i)));
         });
         ws->send(json_text(phx("phoenix", "heartbeat", Json::object(), "last")));
         ASSERT_FALSE(wait_for(*ws, "last").is_null());
       }},
      {"74 MB of chunks through the worker",
       [&] {
         const std::string sid = "6a1f0c2e-9b3d-4e5f-8a7b-0c1d2e3f4a5b";
         const std::string topic = "realtime:stt-" + sid;
         auto ws = realtime_client(port);
         ws->send(json_text(phx(topic, "phx_join", Json::object(), "j")));
         ASSERT_FALSE(wait_for(*ws, "j").is_null());
         ws->send(json_text(phx("realtime:stt-ctrl", "phx_join", Json::object(), "c")));
         ASSERT_FALSE(wait_for(*ws, "c").is_null());
         ws->send(json_text(phx_broadcast("realtime:stt-ctrl", "open",
                                          {{"sid", sid}, {"lang", "en"}, {"user", ""}})));
         ASSERT_FALSE(wait_for(*ws, "ready").is_null());
         const std::string audio = base64_encode(std::string(700 * 1000, '\x11'));
         const int chunks = 106 / FLOOD_SCALE;
         send_paced(*ws, chunks, [&](int i) {
           return json_text(phx_broadcast(topic, "chunk", {{"seq", i}, {"audio", audio}}));
         });
         ws->send(json_text(phx_broadcast(topic, "end", {{"bytes", chunks * 700 * 1000}})));
         ASSERT_FALSE(wait_for(*ws, "final", 60s).is_null());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = rss();
    c.flood();
    if (HasFatalFailure()) return;
    const std::size_t top = peak();
    // What the flood left behind, once the service has let its connections go.
    std::size_t now = 0;
    const bool settled = test::eventually([&] {
      now = proc_status(backend->pid(), "VmRSS");
      return now < before + FLOOD_KEPT;
    });
    std::printf("%s: resident %zu MB before, %zu MB at the peak, %zu MB after\n", c.name,
                before / MB, top / MB, now / MB);
    if (!MEMORY_BOUNDS) continue;
    EXPECT_TRUE(settled) << "kept " << (now - before) / MB << " MB";
    EXPECT_LT(top - std::min(top, before), FLOOD_PEAK);
  }
  // The service still answers.
  auto ws = realtime_client(port);
  ws->send(json_text(phx("phoenix", "heartbeat", Json::object(), "alive")));
  EXPECT_FALSE(wait_for(*ws, "alive").is_null());
}

TEST_F(BackendLoad, SlowDownloadsAreStreamedFromDisk) {
  const fs::path release = dir / "release";
  fs::create_directories(release);
  constexpr std::size_t INSTALLER = 50 * MB;
  std::ofstream(release / "Setup.exe", std::ios::binary) << std::string(INSTALLER, 'i');
  start({"--release-dir", release.string()});
  constexpr int DOWNLOADS = 24;
  const std::string get =
      request_text("GET", "/storage/v1/object/public/lumbrix/dl/Setup.exe", host());
  const std::size_t before = rss();
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < DOWNLOADS; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->ok() && slow.back()->send(get));
  }
  // Every answer has begun; none is read further.
  for (auto& c : slow) ASSERT_TRUE(c->answering_within(30s));
  const std::size_t grew = peak() > before ? peak() - before : 0;
  std::printf(
      "%d slow downloads of 50 MB under way: peak resident memory %zu MB over %zu MB (bound %zu "
      "MB)\n",
      DOWNLOADS, grew / MB, before / MB, FLOOD_PEAK / MB);
  if (MEMORY_BOUNDS) {
    EXPECT_LT(grew, FLOOD_PEAK);
  }
  // A whole download still arrives intact.
  slow.clear();
  auto whole = round_trip(port, get, 60s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.size(), INSTALLER);
  EXPECT_EQ(whole->body.find_first_not_of('i'), std::string::npos);
}

}  // namespace
}  // namespace tovalen
