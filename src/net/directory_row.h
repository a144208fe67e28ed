// One row of the room directory's rooms table as a relay reads it back: the fields as the database
// gives them, checked against the limits this relay holds its own clients to. Self-contained (codec
// only), so that its fuzz target builds it from its sources.
#pragma once

#include <cstdint>
#include <string>

#include "net/relay.h"

namespace vekt::net {

// The columns of one room, with the advertised address of the relay that holds it.
struct DirectoryRow {
  std::string relayAddress;
  std::string name, version;
  int32_t players = 0, maxPlayers = 0;
  bool open = true, hasPassword = false;
  std::string props;  // lobby-visible properties: a msgpack table, in lower-case hex
};

// The most bytes of lobby-visible properties a relay may be set to list a room (--max-lobby-bytes).
inline constexpr size_t kMaxDirectoryPropsBytes = 64 * 1024;

// Lower-case hex of `bytes`, as the props column holds them.
std::string DirectoryHex(const Bytes& bytes);

// False (nothing listed) when a field is out of bounds or the properties do not read as one table
// within `limits`; `out.address` is the holding relay's address.
bool ReadDirectoryRow(const DirectoryRow& row, const Limits& limits, DirectoryRoom& out);

// The row that writes `room` (the inverse of ReadDirectoryRow for what it accepts).
DirectoryRow WriteDirectoryRow(const DirectoryRoom& room, const std::string& relayAddress);

}  // namespace vekt::net
