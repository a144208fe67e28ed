// Fuzzes the room directory's reading of another relay's room row. The input is split into the
// row's columns: 4 bytes of players, 4 of the maximum, a flags byte (open, password, and whether the
// props column is the hex of the last part or the last part as it is), then address, name, version
// and props separated by zero bytes. A row that reads writes back to a row that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/directory_row.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekt::net;
  if (size < 9) return 0;
  DirectoryRow row;
  std::memcpy(&row.players, data, 4);
  std::memcpy(&row.maxPlayers, data + 4, 4);
  const uint8_t flags = data[8];
  row.open = flags & 1;
  row.hasPassword = flags & 2;
  std::vector<std::string> parts(4);
  size_t part = 0;
  for (size_t i = 9; i < size; ++i) {
    if (data[i] == 0 && part < 3) {
      ++part;
      continue;
    }
    parts[part].push_back(static_cast<char>(data[i]));
  }
  row.relayAddress = parts[0];
  row.name = parts[1];
  row.version = parts[2];
  row.props = (flags & 4) ? DirectoryHex(Bytes(parts[3].begin(), parts[3].end())) : parts[3];

  Limits limits;
  DirectoryRoom room;
  if (!ReadDirectoryRow(row, limits, room)) return 0;
  if (room.address != row.relayAddress || room.entry.name != row.name || room.version != row.version)
    std::abort();
  if (room.entry.players < 0 || room.entry.maxPlayers < 0) std::abort();
  DirectoryRoom again;
  if (!ReadDirectoryRow(WriteDirectoryRow(room, room.address), limits, again) || !(again == room))
    std::abort();
  return 0;
}
