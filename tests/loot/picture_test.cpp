// The late joiner's loot picture on its own: what is encoded reads back the same, an older sender's
// missing keys read as defaults, and a picture past its bounds or with numbers that are not finite is
// refused with a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "game/loot/loot_picture.h"

namespace vekt {
namespace {

LootPicture Sample() {
  LootPicture p;
  p.crates = {
      LootCrate{{9, 0, 1}, "", false, {LootItem{"C0S0", 11, 2, 30}, LootItem{}, LootItem{"C0S2", 4, 1, 8}}},
      LootCrate{{20, 0, -20}, "SupplyCrateA", true, {LootItem{"C1S0", 22, 1, 5}}}};
  p.deathDrops = {LootCrate{{5, 0, 20}, "", false, {LootItem{"client1_7_0", 22, 1, 30}}}};
  p.loose = {LootItem{"AK client0 12", 13, 2, 10, {3, 0.5f, 3}, 12.5f},
             LootItem{"M4 client1 3", 1, 0, 0, {}, -1}};
  p.openKind = 1;
  p.openIndex = 0;
  p.lastCallAt = 1012.123456789012;
  p.flights = {LootFlight{2, {20, 0, -20}, 9.5f}};
  return p;
}

TEST(LootPicture, ReadsBackWhatWasWrittenAndDefaultsWhatIsMissing) {
  LootPicture read;
  std::string error;
  ASSERT_TRUE(DecodeLootPicture(EncodeLootPicture(Sample()), read, error)) << error;
  EXPECT_EQ(read, Sample());

  // A crate whose four slot lists disagree holds a gun only where all four have it.
  NetTable crate{{"p", Vector3(1, 2, 3)},
                 {"sn", std::vector<std::string>{"A", "B"}},
                 {"sg", std::vector<int32_t>{7, 8}},
                 {"sa", std::vector<int32_t>{1}},
                 {"sb", std::vector<int32_t>{1, 1}}};
  ASSERT_TRUE(DecodeLootPicture(NetTable{{"C", NetTable{{"0", crate}}}}, read, error)) << error;
  ASSERT_EQ(read.crates.size(), 1u);
  EXPECT_EQ(read.crates[0].slots, (std::vector<LootItem>{LootItem{"A", 7, 1, 1}, LootItem{}}));
  EXPECT_EQ(read.openKind, -1);
  EXPECT_TRUE(read.flights.empty()) << "a sender without deliveries in the picture";
}

TEST(LootPicture, RefusesWhatPassesItsBoundsOrIsNotFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto many = [](size_t n, const NetTable& entry) {
    NetTable list;
    for (size_t i = 0; i < n; ++i) list.Set(std::to_string(i), entry);
    return list;
  };
  struct Case {
    const char* what;
    std::function<NetTable()> make;
  };
  const Case cases[] = {
      {"too many crates",
       [&] {
         return NetTable{{"C", many(kMostLootCrates + 1, NetTable{})}};
       }},
      {"too many slots",
       [] {
         return NetTable{
             {"D", NetTable{{"0", NetTable{{"sn", std::vector<std::string>(kMostLootSlots + 1, "x")}}}}}};
       }},
      {"too many deliveries",
       [&] {
         return NetTable{{"F", many(kMostLootFlights + 1, NetTable{})}};
       }},
      {"a crate nowhere",
       [=] {
         return NetTable{{"C", NetTable{{"0", NetTable{{"p", Vector3(nan, 0, 0)}}}}}};
       }},
      {"a pick-up's endless time",
       [] {
         return NetTable{{"L", NetTable{{"x", NetTable{{"d", std::numeric_limits<float>::infinity()}}}}}};
       }},
      {"a delivery's time",
       [=] {
         return NetTable{{"F", NetTable{{"0", NetTable{{"w", nan}}}}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LootPicture read;
    std::string error;
    EXPECT_FALSE(DecodeLootPicture(c.make(), read, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace vekt
