// The loot picture that the master client sends each player who enters ("SyncLoot"): every crate's
// slots, the loose pick-ups, the crate opened last and the deliveries still in the air. Kept apart from
// the pick-up manager so that the decoder of what arrives from another client stands on its own.
//
// On the wire (one table): "D" death-drop crates and "C" the other crates, each a table of crates keyed
// "0", "1", ... in list order (the first missing key ends the list); a crate is {"p" position, "t" the
// template it was delivered from, "o" open, "sn"/"sg"/"sa"/"sb" the slots' names, guns, clips and
// bullets as four parallel lists}. "L" the loose pick-ups {"n", "g", "a", "b", "p", "d" seconds left or
// -1}; "ok"/"oi" the kind and list position of the open crate; "at" the relay time of the last call the
// picture holds, as text; "F" the deliveries in the air {"k" kit id, "p" where called, "w" seconds to
// the landing}, keyed like the crates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/network_value.h"

namespace vekt {

// A gun pick-up: a crate's slot (empty when `name` is empty) or one lying loose.
struct LootItem {
  std::string name;
  int32_t gun = 0;
  int32_t clips = 0;
  int32_t bullets = 0;
  Vector3 at{0, 0, 0};   // loose ones only
  float destroyIn = -1;  // loose ones only: seconds to their end, -1 for none
  bool operator==(const LootItem&) const = default;
};

struct LootCrate {
  Vector3 at{0, 0, 0};
  std::string fromTemplate;
  bool open = false;
  std::vector<LootItem> slots;
  bool operator==(const LootCrate&) const = default;
};

struct LootFlight {
  int32_t kit = -1;
  Vector3 at{0, 0, 0};
  float landIn = 0;
  bool operator==(const LootFlight&) const = default;
};

struct LootPicture {
  std::vector<LootCrate> deathDrops;
  std::vector<LootCrate> crates;
  std::vector<LootItem> loose;
  int32_t openKind = -1;
  int32_t openIndex = -1;
  double lastCallAt = 0;
  std::vector<LootFlight> flights;
  bool operator==(const LootPicture&) const = default;
};

// Bounds of a picture a client accepts (far above what a map holds).
inline constexpr size_t kMostLootCrates = 1024;
inline constexpr size_t kMostLootSlots = 64;
inline constexpr size_t kMostLoosePickUps = 4096;
inline constexpr size_t kMostLootFlights = 64;

NetTable EncodeLootPicture(const LootPicture& picture);
// Reads a picture. Missing keys and values of another type read as their defaults (an older sender);
// false and `error` set when a list passes its bound or a number is not finite.
bool DecodeLootPicture(const NetTable& state, LootPicture& out, std::string& error);

}  // namespace vekt
