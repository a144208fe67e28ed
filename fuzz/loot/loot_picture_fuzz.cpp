// Fuzzes the decoding of the loot picture: any table a master client could send.
#include <cstddef>
#include <cstdint>
#include <string>

#include "game/loot/loot_picture.h"
#include "net/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vekt::net::Limits limits;
  vekt::net::Reader r(data, size, limits);
  vekt::NetTable table;
  while (!r.AtEnd() && r.Table(table)) {
    vekt::LootPicture picture;
    std::string error;
    if (!vekt::DecodeLootPicture(table, picture, error)) {
      if (error.empty()) __builtin_trap();  // a refusal always says why
      continue;
    }
    if (picture.crates.size() > vekt::kMostLootCrates || picture.deathDrops.size() > vekt::kMostLootCrates ||
        picture.loose.size() > vekt::kMostLoosePickUps || picture.flights.size() > vekt::kMostLootFlights)
      __builtin_trap();
    for (const vekt::LootCrate& c : picture.crates)
      if (c.slots.size() > vekt::kMostLootSlots) __builtin_trap();
    // What was decoded encodes back to the same picture.
    vekt::LootPicture again;
    if (!vekt::DecodeLootPicture(vekt::EncodeLootPicture(picture), again, error) || !(again == picture))
      __builtin_trap();
  }
  return 0;
}
