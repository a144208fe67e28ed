// The room directory's rows (see directory_row.h).
#include "net/directory_row.h"

namespace vekt::net {

namespace {

// Accepts an even number of lower-case digits only; upper case is refused. On failure out may hold
// the bytes decoded so far.
bool Unhex(const std::string& text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.clear();
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For "4f" the digits are 4 and 15, giving 4 * 16 + 15 = 79.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

std::string DirectoryHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool ReadDirectoryRow(const DirectoryRow& row, const Limits& limits, DirectoryRoom& out) {
  // The address is handed to clients as the relay to reconnect to: never empty, never long.
  if (row.relayAddress.empty() || row.relayAddress.size() > limits.maxName) return false;
  if (row.name.size() > limits.maxName || row.version.size() > limits.maxName) return false;
  if (row.players < 0 || row.maxPlayers < 0) return false;
  // Two hex digits a byte; no relay lists more lobby-visible bytes a room than --max-lobby-bytes allows.
  if (row.props.size() > 2 * kMaxDirectoryPropsBytes) return false;
  Bytes props;
  if (!Unhex(row.props, props)) return false;
  // Built in a local first, so out is untouched when a check fails.
  DirectoryRoom d;
  Reader reader(props.data(), props.size(), limits);
  // Bytes left over after the table mean the column holds something other than one table, so the
  // row is refused.
  if (!reader.Table(d.entry.props) || !reader.AtEnd()) return false;
  d.address = row.relayAddress;
  d.version = row.version;
  d.entry.name = row.name;
  d.entry.players = row.players;
  d.entry.maxPlayers = row.maxPlayers;
  d.entry.open = row.open;
  d.entry.hasPassword = row.hasPassword;
  out = std::move(d);
  return true;
}

// Checks no limits itself: a room beyond the reader's bounds is still written, and
// ReadDirectoryRow refuses it on the other side.
DirectoryRow WriteDirectoryRow(const DirectoryRoom& room, const std::string& relayAddress) {
  DirectoryRow row;
  row.relayAddress = relayAddress;
  row.name = room.entry.name;
  row.version = room.version;
  row.players = room.entry.players;
  row.maxPlayers = room.entry.maxPlayers;
  row.open = room.entry.open;
  row.hasPassword = room.entry.hasPassword;
  Bytes props;
  // The table is encoded to bytes and then to hex, the reverse of the Unhex and Reader steps, so
  // both must change together.
  Writer(props).Table(room.entry.props);
  row.props = DirectoryHex(props);
  return row;
}

}  // namespace vekt::net
