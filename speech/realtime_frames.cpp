#include "speech/realtime_frames.h"

#include <stdexcept>

#include "base/base64.h"
#include "base/json_text.h"

namespace tovalen {

namespace {
constexpr const char* PHOENIX_TOPIC = "phoenix";
// One ref for every heartbeat: its replies are read by no one.
constexpr const char* HEARTBEAT_REF = "hb";
}  // namespace

std::string realtime_ws_url(const std::string& supabase_url, const std::string& supabase_anon) {
  std::string scheme = "wss://";
  std::string host = supabase_url;
  if (host.rfind("https://", 0) == 0) {
    host = host.substr(8);
  } else if (host.rfind("http://", 0) == 0) {
    host = host.substr(7);
    scheme = "ws://";
  }
  while (!host.empty() && host.back() == '/') host.pop_back();
  return scheme + host + "/realtime/v1/websocket?apikey=" + supabase_anon + "&vsn=1.0.0";
}

std::string stream_topic(const std::string& sid) {
  return "realtime:stt-" + sid;
}

std::string frame_text(const std::string& topic, const std::string& event, const Json& payload,
                       const std::string& ref) {
  return json_text(Json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}});
}

std::string heartbeat_frame_text() {
  return frame_text(PHOENIX_TOPIC, "heartbeat", Json::object(), HEARTBEAT_REF);
}

Json join_payload() {
  return Json{{"config", {{"broadcast", {{"self", false}}}}}};
}

Json broadcast_payload(const std::string& event, const Json& payload) {
  return Json{{"type", "broadcast"}, {"event", event}, {"payload", payload}};
}

Json open_payload(const std::string& sid, const std::string& lang) {
  return Json{{"sid", sid}, {"lang", lang}, {"user", ""}};
}

Json end_payload(const std::string& pcm) {
  // The limit is inclusive and counts raw bytes, before Base64: 64000 bytes still travel as audio,
  // 64001 become {"bytes":64001}.
  if (pcm.size() <= END_AUDIO_MAX) return Json{{"audio", base64_encode(pcm)}};
  return Json{{"bytes", pcm.size()}};
}

namespace {

// A member as an object: an empty one when missing, null, empty or not an object.
Json object_member(const Json& j, const char* name) {
  if (!j.is_object()) return Json::object();
  auto it = j.find(name);
  if (it == j.end() || !it->is_object()) return Json::object();
  return *it;
}

}  // namespace

Incoming read_incoming(const std::string& message, const std::string& topic) {
  Json frame = parse_json(message);
  if (frame.is_discarded()) return {};
  if (!frame.is_object()) throw std::runtime_error("realtime frame is not a JSON object");
  // The worker answers on the stream's own topic; the same events on any other topic (the
  // control topic, where a hosted service relays what any holder of the public key sends) are
  // someone else's words.
  const std::string* t = find_text_member(frame, "topic");
  if (!t || *t != topic) return {};
  const Json p = object_member(frame, "payload");
  const std::string* ev = find_text_member(p, "event");
  if (!ev) return {};
  const Json inner = object_member(p, "payload");
  const std::string& name = *ev;
  if (name == "ready") return {Incoming::Kind::ready, ""};
  if (name == "partial") return {Incoming::Kind::partial, text_member(inner, "text")};
  if (name == "final") return {Incoming::Kind::final, text_member(inner, "text")};
  return {};
}

}  // namespace tovalen
