/*
 * Turns a LootPicture into a network table and back. Encoding writes each list as a table keyed by
 * position. Decoding walks the tables again, fills in defaults for missing values, and stops with
 * an error at a list that is too long or at a position or delay that is not finite. The readers of
 * crates, loose pick-ups and flights fill one output in turn, so it is complete only when decoding
 * returns true; after false it may hold the part read so far.
 */
#include "game/loot/loot_picture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vekt {

namespace {

std::string Key(size_t i) {
  return std::to_string(i);
}

bool Finite(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Empty slots are written too, with an empty name, so a slot's place in the four lists stays its
// number in the crate. A slot item's own position and end time are not sent.
NetTable EncodeCrate(const LootCrate& crate) {
  std::vector<std::string> names;
  std::vector<int32_t> guns, clips, bullets;
  for (const LootItem& s : crate.slots) {
    names.push_back(s.name);
    guns.push_back(s.gun);
    clips.push_back(s.clips);
    bullets.push_back(s.bullets);
  }
  return NetTable{{"p", crate.at},           {"t", crate.fromTemplate}, {"o", crate.open},
                  {"sn", std::move(names)},  {"sg", std::move(guns)},   {"sa", std::move(clips)},
                  {"sb", std::move(bullets)}};
}

NetTable EncodeCrates(const std::vector<LootCrate>& list) {
  NetTable out;
  for (size_t i = 0; i < list.size(); ++i) out.Set(Key(i), EncodeCrate(list[i]));
  return out;
}

// The tables under "0", "1", ... up to the first missing one.
template <class F>
bool ForEachListed(const NetTable& list, size_t most, const char* what, std::string& error, F&& each) {
  for (size_t i = 0;; ++i) {
    const NetValue* v = list.Find(Key(i));
    const NetTable* entry = v ? v->get_if<NetTable>() : nullptr;
    // A gap or an entry of another type ends the list: keys "0", "1" and "3" yield two entries.
    if (!entry) return true;
    // The bound is tested only once a further entry exists, so a list of exactly that length
    // passes; with a bound of 64, key "64" is the first refused.
    if (i >= most) {
      error = std::string("more than ") + std::to_string(most) + " " + what;
      return false;
    }
    if (!each(*entry)) return false;
  }
}

bool DecodeCrates(const NetTable& list, std::vector<LootCrate>& out, std::string& error) {
  return ForEachListed(list, kMostLootCrates, "crates", error, [&](const NetTable& want) {
    LootCrate crate;
    crate.at = want.Get<Vector3>("p");
    crate.fromTemplate = want.Get<std::string>("t");
    crate.open = want.Get<bool>("o");
    auto names = want.Get<std::vector<std::string>>("sn");
    auto guns = want.Get<std::vector<int32_t>>("sg");
    auto clips = want.Get<std::vector<int32_t>>("sa");
    auto bullets = want.Get<std::vector<int32_t>>("sb");
    if (!Finite(crate.at)) {
      error = "a crate's position is not finite";
      return false;
    }
    if (names.size() > kMostLootSlots) {
      error = "a crate of more than " + std::to_string(kMostLootSlots) + " slots";
      return false;
    }
    // The names set the slot count. With three names but two guns, slot 2 stays an empty item and
    // the crate still has three slots.
    crate.slots.resize(names.size());
    for (size_t s = 0; s < names.size(); ++s) {
      // A slot holds a gun only when all four lists have it.
      if (names[s].empty() || s >= guns.size() || s >= clips.size() || s >= bullets.size()) continue;
      crate.slots[s] = LootItem{names[s], guns[s], clips[s], bullets[s]};
    }
    out.push_back(std::move(crate));
    return true;
  });
}

}  // namespace

NetTable EncodeLootPicture(const LootPicture& picture) {
  NetTable state;
  NetTable loose;
  for (size_t i = 0; i < picture.loose.size(); ++i) {
    const LootItem& p = picture.loose[i];
    loose.Set(
        Key(i),
        NetTable{
            {"n", p.name}, {"g", p.gun}, {"a", p.clips}, {"b", p.bullets}, {"p", p.at}, {"d", p.destroyIn}});
  }
  state.Set("L", std::move(loose));
  // The wire has no double: the time travels as text.
  char at[40];
  // 17 significant digits bring a double back unchanged, and the longest such text, 24 characters,
  // fits the buffer.
  std::snprintf(at, sizeof at, "%.17g", picture.lastCallAt);
  state.Set("at", std::string(at));
  state.Set("D", EncodeCrates(picture.deathDrops));
  state.Set("C", EncodeCrates(picture.crates));
  // With nothing open both keys are left out, and the decoder's default of -1 restores that.
  if (picture.openKind >= 0) {
    state.Set("ok", picture.openKind);
    state.Set("oi", picture.openIndex);
  }
  NetTable flying;
  for (size_t i = 0; i < picture.flights.size(); ++i) {
    const LootFlight& f = picture.flights[i];
    flying.Set(Key(i), NetTable{{"k", f.kit}, {"p", f.at}, {"w", f.landIn}});
  }
  state.Set("F", std::move(flying));
  return state;
}

bool DecodeLootPicture(const NetTable& state, LootPicture& out, std::string& error) {
  out = LootPicture{};
  error.clear();
  if (!DecodeCrates(state.Get<NetTable>("D"), out.deathDrops, error)) return false;
  if (!DecodeCrates(state.Get<NetTable>("C"), out.crates, error)) return false;
  out.openKind = state.Get<int32_t>("ok", -1);
  out.openIndex = state.Get<int32_t>("oi", -1);
  // An index means nothing without a kind, so a kind of -5 with index 3 becomes -1 and -1.
  if (out.openKind < 0) out.openKind = out.openIndex = -1;
  const double at = std::strtod(state.Get<std::string>("at", "0").c_str(), nullptr);
  // strtod gives 0 for text without a number; infinity and NaN are turned into 0 as well.
  out.lastCallAt = std::isfinite(at) ? at : 0;

  // Loose pick-ups under any key, in the table's order.
  for (const NetEntry& e : state.Get<NetTable>("L")) {
    const NetTable* item = e.value.get_if<NetTable>();
    if (!item) continue;
    if (out.loose.size() >= kMostLoosePickUps) {
      error = "more than " + std::to_string(kMostLoosePickUps) + " loose pick-ups";
      return false;
    }
    LootItem p{item->Get<std::string>("n"), item->Get<int32_t>("g"), item->Get<int32_t>("a"),
               item->Get<int32_t>("b"),     item->Get<Vector3>("p"), item->Get<float>("d", -1)};
    if (!Finite(p.at) || !std::isfinite(p.destroyIn)) {
      error = "a loose pick-up's position or time is not finite";
      return false;
    }
    // A negative time means no end, so -0.5 becomes the one value -1.
    if (p.destroyIn < 0) p.destroyIn = -1;
    out.loose.push_back(std::move(p));
  }

  return ForEachListed(state.Get<NetTable>("F"), kMostLootFlights, "deliveries in the air", error,
                       [&](const NetTable& d) {
                         LootFlight f{d.Get<int32_t>("k", -1), d.Get<Vector3>("p"), d.Get<float>("w", 0)};
                         if (!Finite(f.at) || !std::isfinite(f.landIn)) {
                           error = "a delivery's position or time is not finite";
                           return false;
                         }
                         // A negative wait means the landing is already due: -2 becomes 0.
                         if (f.landIn < 0) f.landIn = 0;
                         out.flights.push_back(f);
                         return true;
                       });
}

}  // namespace vekt
