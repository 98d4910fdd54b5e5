// Round-trip time of one upload transcription (WAV, Base64, JSON, HTTP, parse) against a local
// service that answers at once. Prints figures; never a pass/fail test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "app/api.h"
#include "backend/backend_log.h"
#include "backend/http_server.h"
#include "backend/transcribe_service.h"
#include "platform/http_client.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"

using namespace tovalen;
namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 30;
constexpr double LENGTHS_S[] = {1.0, 5.0};

}  // namespace

int main() {
  backend::backend_log_mute(true);
  auto service = std::make_shared<backend::TranscribeService>();
  service->set_default(backend::Behaviour::completed("ok"));
  service->record_bodies();
  backend::HttpServer server;
  backend::attach_transcribe(server, service);
  const auto port = server.start();

  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("tovalen-bench-" + std::to_string(rd()));
  fs::create_directories(dir);
  {
    Platform p;
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
    p.http_client = [] { return make_http_client(); };
    Api api(std::move(p), AppPaths{dir, dir});
    api.site = "http://127.0.0.1:" + std::to_string(port);

    std::printf("upload round trip, %d runs each, local service answering at once\n", RUNS);
    for (double seconds : LENGTHS_S) {
      std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
      for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 440.0 * i / 16000.0));
      std::vector<double> ms;
      for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        api._cloud_transcribe(audio, "yi");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
      }
      std::sort(ms.begin(), ms.end());
      double mean = 0;
      for (double v : ms) mean += v / ms.size();
      std::printf(
          "  %.0f s of audio (%zu bytes of body): median %.2f ms, mean %.2f ms, "
          "min %.2f ms, max %.2f ms\n",
          seconds, service->bodies().back().size(), ms[ms.size() / 2], mean, ms.front(), ms.back());
    }
  }
  server.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
