/*
 * Turns a recorded match into lines of JSON and back. Each encoder makes one record from the
 * in-memory structs, rounding figures, and ParseReplay reads such lines in order into a Replay,
 * choosing a reader by the record's kind. The readers return false on failure and leave the reason
 * in an error string, to which ParseReplay adds the line number. Order matters: the header comes
 * first, and a participant's join comes before any sample that names it. Key names, element order
 * and element counts are agreed between encoder and reader by hand, so change both together.
 */
#include "game/replay/replay_format.h"

#include <charconv>
#include <cmath>

#include "platform/compressed_file.h"
#include "platform/json.h"

namespace vekt {
namespace {

// Figures are rounded before writing: the file keeps what a viewer needs and compresses well.
// Dividing by the power of ten (not multiplying by its inverse) gives the double nearest the
// decimal, which the JSON writer prints as written ("61.23", not "61.230000000000004").
double Round(double v, double perUnit) {
  // JSON has no way to write NaN or infinity, and the readers refuse anything that is not a finite
  // number. One bad figure therefore becomes 0 instead of making the line unreadable.
  if (!std::isfinite(v)) return 0;
  return std::round(v * perUnit) / perUnit;
}
// Two decimals, used for event positions and the terrain's corner and size. Sample positions are
// coarser, with one decimal.
double Pos(double v) {
  return Round(v, 100);
}
double Time(double t) {
  return Round(t, 1000);
}
Json Vec(const Vector3& v) {
  return Json::array({Pos(v.x), Pos(v.y), Pos(v.z)});
}

// Texts come from players (names, chat-made feed lines) and may not be UTF-8: such bytes are written
// as U+FFFD rather than refused.
std::string Text(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Common start of the records built as JSON values after the header. ParseReplay reads "t" and "k"
// before it decides how to read the rest.
Json Record(double t, const char* kind) {
  Json j = Json::object();
  j["t"] = Time(t);
  j["k"] = kind;
  return j;
}

// Reading: every field optional, but a field that is there must have its type.
struct Fields {
  const Json& j;
  std::string& error;

  // Keeps the first reason and returns false, so a caller can write "return Bad(...)" and a chain
  // of && stops there.
  bool Bad(const char* key, const char* what) {
    if (error.empty()) error = std::string("\"") + key + "\" is not " + what;
    return false;
  }
  const Json* Find(const char* key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  }
  bool Str(const char* key, std::string& out) {
    const Json* v = Find(key);
    if (!v) return true;
    if (!v->is_string()) return Bad(key, "a text");
    out = v->text();
    return true;
  }
  template <class T>
  bool Num(const char* key, T& out) {
    const Json* v = Find(key);
    if (!v) return true;
    if (!v->is_number()) return Bad(key, "a number");
    const double d = v->get<double>();
    if (!std::isfinite(d)) return Bad(key, "a finite number");
    // The range is tested on the double before the cast, because converting an out-of-range double
    // to an integer is undefined. A fraction passes and is cut toward zero: 2.9 becomes 2.
    if constexpr (std::is_integral_v<T>) {
      if (d < -2147483648.0 || d > 2147483647.0) return Bad(key, "a 32-bit number");
    }
    out = static_cast<T>(d);
    return true;
  }
  bool Bool(const char* key, bool& out) {
    const Json* v = Find(key);
    if (!v) return true;
    if (!v->is_boolean()) return Bad(key, "true or false");
    out = v->get<bool>();
    return true;
  }
  // Demands exactly `count` finite numbers, and `out` must have room for them. On failure some
  // elements of `out` may already be written, so callers use it only after true.
  static bool Numbers(const Json& v, size_t count, double* out) {
    if (!v.is_array() || v.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!v[i].is_number()) return false;
      out[i] = v[i].get<double>();
      if (!std::isfinite(out[i])) return false;
    }
    return true;
  }
  // The optional stays empty when the key is absent, which keeps "no position" apart from a
  // position at the origin.
  bool Vec(const char* key, std::optional<Vector3>& out) {
    const Json* v = Find(key);
    if (!v) return true;
    double d[3];
    if (!Numbers(*v, 3, d)) return Bad(key, "three numbers");
    out = Vector3(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
    return true;
  }
  bool Texts(const char* key, std::vector<std::string>& out) {
    const Json* v = Find(key);
    if (!v) return true;
    if (!v->is_array()) return Bad(key, "a list of texts");
    for (const Json& e : *v) {
      if (!e.is_string()) return Bad(key, "a list of texts");
      out.push_back(e.get<std::string>());
    }
    return true;
  }
};

// Tries the same keys for every kind of event instead of a list per kind. ParseReplay has already
// filled the time and the kind.
bool ReadEvent(Fields& f, ReplayEvent& e) {
  return f.Str("who", e.who) && f.Str("by", e.by) && f.Str("weapon", e.weapon) && f.Str("cause", e.cause) &&
         f.Str("text", e.text) && f.Str("text2", e.text2) && f.Num("gun", e.gun) && f.Num("n", e.n) &&
         f.Num("rank", e.rank) && f.Num("of", e.of) && f.Num("stage", e.stage) && f.Num("health", e.health) &&
         f.Num("size", e.size) && f.Num("wait", e.wait) && f.Bool("head", e.head) &&
         f.Bool("complete", e.complete) && f.Vec("at", e.at) && f.Vec("to", e.to) &&
         f.Texts("lines", e.lines);
}

// `participants` is the number joined up to this line, not in the whole file. A list "p" that is
// absent gives a sample without states.
bool ReadSample(const Json& j, size_t participants, ReplaySample& s, std::string& error) {
  if (auto it = j.find("p"); it != j.end()) {
    if (!it->is_array()) {
      error = "\"p\" is not a list";
      return false;
    }
    s.states.reserve(it->size());
    for (const Json& row : *it) {
      double d[9];
      if (!Fields::Numbers(row, 9, d)) {
        error = "a state in \"p\" is not nine numbers";
        return false;
      }
      // The first number is used as an index, so it must be whole and below the count: with 3
      // joined, 0, 1 and 2 pass, while 3 and 1.5 are refused.
      if (d[0] < 0 || d[0] >= static_cast<double>(participants) || d[0] != std::floor(d[0])) {
        error = "a state names participant " + std::to_string(d[0]) + ", who has not joined";
        return false;
      }
      // Team and gun are cast to 32-bit integers below, so their size is checked while they are
      // still doubles.
      for (int k : {7, 8})
        if (std::fabs(d[k]) > 2147483647.0) {
          error = "a state's team or gun is out of range";
          return false;
        }
      ParticipantState p;
      p.i = static_cast<int32_t>(d[0]);
      p.position = Vector3(static_cast<float>(d[1]), static_cast<float>(d[2]), static_cast<float>(d[3]));
      p.yaw = static_cast<float>(d[4]);
      p.health = static_cast<float>(d[5]);
      p.alive = d[6] != 0;
      p.team = static_cast<int32_t>(d[7]);
      p.gun = static_cast<int32_t>(d[8]);
      s.states.push_back(p);
    }
  }
  // Three numbers under `key`: 1 read, 0 absent, -1 there but not three numbers.
  auto triple = [&](const char* key, double* d) {
    auto it = j.find(key);
    if (it == j.end()) return 0;
    if (Fields::Numbers(*it, 3, d)) return 1;
    error = std::string("\"") + key + "\" is not three numbers";
    return -1;
  };
  // One buffer serves both the zone and the plane. Each result is copied out before the next call
  // can overwrite it.
  double d[3];
  const int zone = triple("zone", d);
  if (zone < 0) return false;
  // Presence of the key is itself the flag: there is no separate "shown" value in the file. The
  // Vector2 holds world x and z in its x and y.
  if (zone > 0) {
    s.zoneShown = true;
    s.zoneCentre = Vector2(static_cast<float>(d[0]), static_cast<float>(d[1]));
    s.zoneDiameter = static_cast<float>(d[2]);
  }
  const int plane = triple("plane", d);
  if (plane < 0) return false;
  if (plane > 0) {
    s.planeFlying = true;
    s.plane = Vector3(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
  }
  return true;
}

// Bounds the height grid at 1025 × 1025 = 1,050,625 values.
constexpr int32_t kMaxResolution = 1025;
constexpr size_t kMaxParticipants = 4096;

bool ReadMap(const Json& j, ReplayMap& m, std::string& error) {
  m.present = true;
  if (auto it = j.find("terrain"); it != j.end()) {
    const Json& t = *it;
    double at[3], size[3];
    // The conditions run left to right, so each key is known to exist before it is indexed, and
    // "n" is known to be an integer before it is read as one.
    if (!t.is_object() || !t.contains("at") || !Fields::Numbers(t["at"], 3, at) || !t.contains("size") ||
        !Fields::Numbers(t["size"], 3, size) || !t.contains("n") || !t["n"].is_number_integer() ||
        !t.contains("h") || !t["h"].is_array()) {
      error = "\"terrain\" needs \"at\", \"size\", \"n\" and \"h\"";
      return false;
    }
    const int64_t n = t["n"].get<int64_t>();
    // The range test comes before n * n, so the product cannot overflow. With n = 3 the list must
    // hold exactly 9 heights; fewer than 2 per side would give no surface.
    if (n < 2 || n > kMaxResolution || t["h"].size() != static_cast<size_t>(n * n)) {
      error = "\"terrain\" has not n × n heights";
      return false;
    }
    m.terrainAt = Vector3(static_cast<float>(at[0]), static_cast<float>(at[1]), static_cast<float>(at[2]));
    m.terrainSize =
        Vector3(static_cast<float>(size[0]), static_cast<float>(size[1]), static_cast<float>(size[2]));
    m.resolution = static_cast<int32_t>(n);
    m.heights.reserve(t["h"].size());
    for (const Json& h : t["h"]) {
      if (!h.is_number()) {
        error = "a terrain height is not a number";
        return false;
      }
      m.heights.push_back(h.get<float>());
    }
  }
  if (auto it = j.find("boxes"); it != j.end()) {
    if (!it->is_array()) {
      error = "\"boxes\" is not a list";
      return false;
    }
    for (const Json& b : *it) {
      double d[6];
      if (!Fields::Numbers(b, 6, d)) {
        error = "a box is not six numbers";
        return false;
      }
      // The order is that of ReplayBox's members: x, z, sizeX, sizeZ, yaw, top. Reordering the
      // struct would silently mix them up.
      m.boxes.push_back({static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]),
                         static_cast<float>(d[3]), static_cast<float>(d[4]), static_cast<float>(d[5])});
    }
  }
  return true;
}

// Fills the header from the first non-empty line. Only "format" is required: a missing "version"
// keeps the struct's default, which passes the range check, and other missing fields keep theirs.
bool ReadHeader(const Json& j, ReplayHeader& h, std::string& error) {
  if (!j.is_object() || !j.contains("format") || j["format"] != kReplayFormatName) {
    error = "not a replay (no \"format\": \"vekt-replay\" header)";
    return false;
  }
  Fields f{j, error};
  double seed = 0;
  if (!f.Num("version", h.version) || !f.Str("recorded", h.recorded) || !f.Str("map", h.map) ||
      !f.Str("mode", h.mode) || !f.Num("seed", seed) || !f.Num("rate", h.rate) || !f.Str("viewer", h.viewer))
    return false;
  if (seed >= 0) h.seed = static_cast<uint64_t>(seed);
  if (h.version < 1 || h.version > kReplayFormatVersion) {
    error = "version " + std::to_string(h.version) + " is not one this program reads (up to " +
            std::to_string(kReplayFormatVersion) + ")";
    return false;
  }
  return true;
}

}  // namespace

// Looks only at the last sample and last event, so it relies on both lists being in time order.
// With a last sample at 61.2 and an "end" event at 61.35 the result is 61.35; with neither it is
// 0.
double Replay::duration() const {
  double d = samples.empty() ? 0 : samples.back().t;
  if (!events.empty()) d = std::max(d, events.back().t);
  return d;
}

// A linear search in recorded order. The pointer goes into `events` and holds only until that list
// changes. Samples, joins and the map are stored elsewhere and are not found here.
const ReplayEvent* Replay::Find(std::string_view kind) const {
  for (const ReplayEvent& e : events)
    if (e.kind == kind) return &e;
  return nullptr;
}

std::string EncodeReplayHeader(const ReplayHeader& h) {
  Json j = Json::object();
  j["format"] = kReplayFormatName;
  j["version"] = h.version;
  j["recorded"] = h.recorded;
  j["map"] = h.map;
  j["mode"] = h.mode;
  j["seed"] = h.seed;
  j["rate"] = h.rate;
  j["viewer"] = h.viewer;
  return Text(j);
}

std::string EncodeReplayMap(double t, const ReplayMap& m) {
  Json j = Record(t, "map");
  // Below 2 there is no grid, and the reader would refuse one, so "terrain" is left out. Otherwise
  // `heights` must hold resolution × resolution values, since the reader checks the count against
  // "n".
  if (m.resolution >= 2) {
    Json h = Json::array();
    for (float v : m.heights) h.push_back(Round(v, 10));
    j["terrain"] = {{"at", Vec(m.terrainAt)}, {"size", Vec(m.terrainSize)}, {"n", m.resolution}, {"h", h}};
  }
  Json boxes = Json::array();
  for (const ReplayBox& b : m.boxes)
    boxes.push_back({Round(b.x, 10), Round(b.z, 10), Round(b.sizeX, 10), Round(b.sizeZ, 10), Round(b.yaw, 1),
                     Round(b.top, 10)});
  j["boxes"] = boxes;
  return Text(j);
}

// `index` must equal the number of joins already written, starting at 0; ParseReplay refuses a gap
// or a repeat.
std::string EncodeReplayJoin(double t, int32_t index, const ReplayParticipant& p) {
  Json j = Record(t, "join");
  j["i"] = index;
  j["who"] = p.name;
  j["bot"] = p.bot;
  j["team"] = p.team;
  return Text(j);
}

// Written by hand, not through the JSON value: a sample goes out ten times a second and its line is
// the same JSON the value would print (numbers in their shortest form).
std::string EncodeReplaySample(const ReplaySample& s) {
  std::string out;
  // An estimate to avoid regrowing: 20 states reserve 32 + 20 × 48 = 992 bytes. A longer line
  // still works, since the string grows.
  out.reserve(32 + s.states.size() * 48);
  char buf[32];
  // The shortest form of a double takes at most 24 characters, so the 32-byte buffer is enough for
  // it and for any 64-bit integer.
  auto number = [&](double v) {
    if (v == 0) v = 0;  // no "-0"
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
  };
  auto whole = [&](int64_t v) {
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
  };
  out += "{\"t\":";
  number(Time(s.t));
  out += ",\"k\":\"s\",\"p\":[";
  // Nine numbers in the order ReadSample expects. Participant 2 at (10.54, 3, -7.21), yaw 90.4,
  // health 100, alive, team 0, gun 5 becomes [2,10.5,3,-7.2,90,100,1,0,5].
  for (size_t i = 0; i < s.states.size(); ++i) {
    const ParticipantState& st = s.states[i];
    out += i ? ",[" : "[";
    whole(st.i);
    for (double v : {Round(st.position.x, 10), Round(st.position.y, 10), Round(st.position.z, 10),
                     Round(st.yaw, 1), Round(st.health, 1)}) {
      out += ',';
      number(v);
    }
    // The flag is written separately because health is rounded to a whole number: a player on 0.4
    // health shows 0 but is still alive.
    out += st.alive ? ",1," : ",0,";
    whole(st.team);
    out += ',';
    whole(st.gun);
    out += ']';
  }
  out += ']';
  auto triple = [&](const char* key, double a, double b, double c) {
    out += ",\"";
    out += key;
    out += "\":[";
    number(a);
    out += ',';
    number(b);
    out += ',';
    number(c);
    out += ']';
  };
  if (s.zoneShown)
    triple("zone", Round(s.zoneCentre.x, 10), Round(s.zoneCentre.y, 10), Round(s.zoneDiameter, 10));
  if (s.planeFlying) triple("plane", Round(s.plane.x, 10), Round(s.plane.y, 10), Round(s.plane.z, 10));
  out += '}';
  return out;
}

std::string EncodeReplayEvent(const ReplayEvent& e) {
  Json j = Record(e.t, e.kind.c_str());
  // These helpers drop empty texts and zeros, which the reader restores as struct defaults. A zero
  // and an unset value therefore look the same in the file.
  auto str = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto num = [&](const char* key, double v) {
    if (v != 0) j[key] = v;
  };
  auto whole = [&](const char* key, int32_t v) {
    if (v != 0) j[key] = v;
  };
  str("who", e.who);
  str("by", e.by);
  str("weapon", e.weapon);
  str("cause", e.cause);
  str("text", e.text);
  str("text2", e.text2);
  whole("gun", e.gun);
  whole("n", e.n);
  whole("rank", e.rank);
  whole("of", e.of);
  whole("stage", e.stage);
  // Rounding happens before the zero test, so a health of 0.04 rounds to 0 and is left out.
  num("health", Round(e.health, 10));
  num("size", Round(e.size, 10));
  num("wait", Round(e.wait, 100));
  if (e.head) j["head"] = true;
  if (e.complete) j["complete"] = true;
  if (e.at) j["at"] = Vec(*e.at);
  if (e.to) j["to"] = Vec(*e.to);
  if (!e.lines.empty()) j["lines"] = e.lines;
  return Text(j);
}

// Builds into a local Replay and moves it into the result only at the end, so a failed parse never
// hands back half a match.
ReplayReadResult ParseReplay(std::string_view text) {
  ReplayReadResult r;
  Replay replay;
  size_t lineNo = 0;
  bool header = false;
  auto fail = [&](const std::string& why) {
    r.error = "line " + std::to_string(lineNo) + ": " + why;
    r.replay.reset();
    return r;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool lastLine = end == std::string_view::npos;
    if (lastLine) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // On a last line without a newline this is text.size() + 1, which ends the loop.
    pos = end + 1;
    ++lineNo;
    // Blank lines are skipped but have been counted, so line numbers in errors match a text
    // editor's.
    if (line.empty()) continue;
    // With the last argument false a syntax error gives a discarded value instead of an exception;
    // the test below catches it.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      // A cut last line is the end of an unfinished recording, not a fault.
      if (lastLine && header) {
        r.truncated = true;
        break;
      }
      return fail("not a JSON object");
    }
    if (!header) {
      std::string error;
      if (!ReadHeader(j, replay.header, error)) return fail(error);
      header = true;
      continue;
    }
    // A fresh string per line, because Bad keeps only the first reason it is given.
    std::string error;
    Fields f{j, error};
    ReplayEvent e;
    if (!f.Num("t", e.t) || !f.Str("k", e.kind)) return fail(error);
    if (e.kind == "s") {
      ReplaySample s;
      s.t = e.t;
      if (!ReadSample(j, replay.participants.size(), s, error)) return fail(error);
      replay.samples.push_back(std::move(s));
    } else if (e.kind == "join") {
      ReplayParticipant p;
      int32_t index = -1;
      if (!f.Num("i", index) || !f.Str("who", p.name) || !f.Bool("bot", p.bot) || !f.Str("team", p.team))
        return fail(error);
      // Samples refer to participants by position in this list, so the stated number must be the
      // position the new entry is about to take.
      if (index != static_cast<int32_t>(replay.participants.size()))
        return fail("participant " + std::to_string(index) + " joins out of order");
      if (replay.participants.size() >= kMaxParticipants) return fail("too many participants");
      replay.participants.push_back(std::move(p));
    } else if (e.kind == "map") {
      if (!ReadMap(j, replay.map, error)) return fail(error);
    } else {
      // Any kind not handled above is stored as an event under its own name, so a kind this
      // program has no use for still parses if its known keys have the right types.
      if (!ReadEvent(f, e)) return fail(error);
      if (e.kind == "end") replay.complete = e.complete;
      replay.events.push_back(std::move(e));
    }
  }
  // No line was accepted as a header. The counter may still be 0 here, so it is set to 1 for the
  // message.
  if (!header) {
    lineNo = 1;
    return fail("not a replay (empty)");
  }
  r.replay = std::move(replay);
  return r;
}

ReplayReadResult ReadReplayFile(const std::filesystem::path& path) {
  std::string text;
  InflateResult in = ReadCompressedFile(path, text, kReplayMaxBytes);
  if (!in.ok) {
    ReplayReadResult r;
    r.error = in.error;
    return r;
  }
  ReplayReadResult r = ParseReplay(text);
  // Either stage can notice an early end: the compressed stream may break off exactly after a
  // newline, where the text alone looks whole.
  r.truncated = r.truncated || in.truncated;
  return r;
}

}  // namespace vekt
