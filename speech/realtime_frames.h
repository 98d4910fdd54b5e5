#pragma once
// The realtime channel's wire format on the client side: the socket address, the frames the live
// stream sends and what it reads from the frames it receives. Pure functions, no I/O.
#include <string>

#include "base/json_text.h"

namespace tovalen {

inline constexpr const char* CTRL_TOPIC = "realtime:stt-ctrl";
// The end message carries the whole audio up to this many bytes (2 s); beyond, only its length.
inline constexpr std::size_t END_AUDIO_MAX = 64000;

// "wss://{host}/realtime/v1/websocket?apikey={anon}&vsn=1.0.0" from the backend base address
// ("https://host", trailing "/" dropped); an "http://" base gives "ws://".
std::string realtime_ws_url(const std::string& supabase_url, const std::string& supabase_anon);

// "realtime:stt-" followed by the stream identifier.
std::string stream_topic(const std::string& sid);

// One frame's text: topic, event, payload and ref, in that order, nothing else.
std::string frame_text(const std::string& topic, const std::string& event, const Json& payload,
                       const std::string& ref);

// The connection's heartbeat on the "phoenix" topic, for a WebSocket that cannot ping; its
// reply is skipped by read_incoming like any other reply.
std::string heartbeat_frame_text();

// {"config":{"broadcast":{"self":false}}}
Json join_payload();

// The broadcast envelope: type "broadcast", the application event, its payload.
Json broadcast_payload(const std::string& event, const Json& payload);

// "open": sid, lang and an empty user.
Json open_payload(const std::string& sid, const std::string& lang);

// "end": audio as Base64 for at most END_AUDIO_MAX bytes, else bytes = their number.
Json end_payload(const std::string& pcm);

// What one incoming message means to the live stream.
struct Incoming {
  enum class Kind { skip, ready, partial, final };
  Kind kind = Kind::skip;
  std::string text;  // partial and final: "" when missing, null or not a text
};

// A message that is not JSON is skipped; JSON that is not an object throws std::runtime_error
// (it ends the reader). A frame on any topic but the stream's `topic` is skipped; of the rest,
// only the payload's event and inner payload are looked at.
Incoming read_incoming(const std::string& message, const std::string& topic);

}  // namespace tovalen
