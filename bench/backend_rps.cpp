// Requests per second the local backend answers on /health and on the account service's lookup,
// with 20 clients at once, each over one kept-alive connection and again with a new connection
// per request. Prints figures; never a pass/fail test.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/account_service.h"
#include "backend/backend_log.h"
#include "backend/http_server.h"
#include "backend/routes.h"

using namespace tovalen;
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

constexpr int CLIENTS = 20;
constexpr auto RUN_FOR = std::chrono::seconds(3);

struct Target {
  const char* name;
  http::verb method;
  const char* path;
  const char* body;
};

const Target TARGETS[] = {
    {"/health", http::verb::get, "/health", ""},
    {"account lookup", http::verb::post, backend::ACCOUNT_PATH,
     R"({"action":"lookup","email":"bench@example.org"})"},
};

// One client's loop until `end`: the number of 200 answers.
long client_loop(std::uint16_t port, const Target& t, bool keep_alive,
                 std::chrono::steady_clock::time_point end) {
  boost::asio::io_context io;
  const tcp::endpoint ep(boost::asio::ip::address_v4::loopback(), port);
  http::request<http::string_body> req{t.method, t.path, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (t.method == http::verb::post) req.set(http::field::content_type, "application/json");
  req.body() = t.body;
  req.keep_alive(keep_alive);
  req.prepare_payload();
  long ok = 0;
  std::unique_ptr<tcp::socket> sock;
  boost::beast::flat_buffer buf;
  while (std::chrono::steady_clock::now() < end) {
    boost::system::error_code ec;
    if (!sock) {
      sock = std::make_unique<tcp::socket>(io);
      sock->connect(ep, ec);
      if (ec) {
        sock.reset();
        continue;
      }
      buf.clear();
    }
    http::write(*sock, req, ec);
    http::response<http::string_body> res;
    if (!ec) http::read(*sock, buf, res, ec);
    if (!ec && res.result_int() == 200) ++ok;
    if (ec || !keep_alive || !res.keep_alive()) sock.reset();
  }
  return ok;
}

double rate(std::uint16_t port, const Target& t, bool keep_alive) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + RUN_FOR;
  std::atomic<long> total{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < CLIENTS; ++i)
    clients.emplace_back([&] { total += client_loop(port, t, keep_alive, end); });
  for (auto& c : clients) c.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return total / s;
}

}  // namespace

int main() {
  backend::backend_log_mute(true);
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("tovalen-bench-rps-" + std::to_string(rd()));
  {
    backend::Options opt;
    opt.data_dir = (dir / "data").string();
    backend::HttpServer server;
    backend::register_routes(server, opt);
    const auto port = server.start();
    std::printf("local backend, %d clients, %lld s per figure\n", CLIENTS,
                static_cast<long long>(RUN_FOR.count()));
    for (const auto& t : TARGETS)
      for (bool keep_alive : {true, false})
        std::printf("  %-15s %-26s %8.0f requests/s\n", t.name,
                    keep_alive ? "one connection per client" : "a connection per request",
                    rate(port, t, keep_alive));
    server.stop();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
