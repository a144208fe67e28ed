// The preferences store on disk: {"key": {"int": 1}, "key2": {"float": 0.5}, "key3": {"string": "x"}}.
#include "platform/prefs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/json.h"
#include "platform/log.h"

namespace vekt {

namespace {

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// JSON texts must be UTF-8; other byte strings are stored as hex so nothing is lost.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::string ToHex(std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  return fmt::format("{:02x}", fmt::join(bytes, bytes + s.size(), ""));
}

bool FromHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned char byte = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return false;
    out.push_back(static_cast<char>(byte));
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string WriteFileAtomically(const std::filesystem::path& path, std::string_view data, unsigned mode,
                                bool stopAfterTemp) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // A temporary file of this save's own beside the target, so that savers in other processes never
  // write into each other's file; the rename replaces the target whole.
  std::string name = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Errno("cannot create a temporary file beside " + path.string());
  const std::filesystem::path temp = name;
  ::fchmod(fd, mode);
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  std::string error = ok ? std::string() : Errno("cannot write " + temp.string());
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    return error;
  }
  if (stopAfterTemp) return {};
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = Errno("cannot replace " + path.string());
    ::unlink(temp.c_str());
    return error;
  }
  std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Prefs::Prefs(Log& log, std::filesystem::path file) : log_(log), file_(std::move(file)) {
  if (!file_.empty()) Load();
}

Prefs::~Prefs() = default;

void Prefs::Load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // nothing saved yet
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  std::string problem;
  std::map<std::string, Value, std::less<>> loaded;
  try {
    Json doc = Json::parse(text);
    if (!doc.is_object()) throw std::runtime_error("not an object");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      const Json& v = it.value();
      if (!v.is_object() || v.size() != 1) throw std::runtime_error("bad entry " + it.key());
      if (v.contains("int") && v["int"].is_number_integer())
        loaded[it.key()] = v["int"].get<int>();
      else if (v.contains("float") && v["float"].is_number())
        loaded[it.key()] = v["float"].get<float>();
      else if (v.contains("string") && v["string"].is_string())
        loaded[it.key()] = v["string"].get<std::string>();
      else if (std::string bytes;
               v.contains("bytes") && v["bytes"].is_string() && FromHex(v["bytes"].get<std::string>(), bytes))
        loaded[it.key()] = std::move(bytes);
      else
        throw std::runtime_error("bad entry " + it.key());
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem.empty()) {
    values_ = std::move(loaded);
    return;
  }
  // Keep the unreadable file aside; never overwrite it.
  std::filesystem::path backup;
  for (int i = 1;; ++i) {
    backup = file_;
    backup += ".corrupt-" + std::to_string(i);
    if (!std::filesystem::exists(backup)) break;
  }
  std::error_code ec;
  std::filesystem::rename(file_, backup, ec);
  log_.Error("The preferences file " + file_.string() + " could not be read (" + problem + "); kept it as " +
             backup.string() + " and started empty");
}

int Prefs::GetInt(std::string_view key, int def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  const int* v = std::get_if<int>(&it->second);
  return v ? *v : def;
}

float Prefs::GetFloat(std::string_view key, float def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  const float* v = std::get_if<float>(&it->second);
  return v ? *v : def;
}

std::string Prefs::GetString(std::string_view key, std::string_view def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::string(def);
  const std::string* v = std::get_if<std::string>(&it->second);
  return v ? *v : std::string(def);
}

void Prefs::SetInt(std::string_view key, int value) {
  values_[std::string(key)] = value;
  dirty_ = true;
}
void Prefs::SetFloat(std::string_view key, float value) {
  values_[std::string(key)] = value;
  dirty_ = true;
}
void Prefs::SetString(std::string_view key, std::string value) {
  values_[std::string(key)] = std::move(value);
  dirty_ = true;
}
bool Prefs::HasKey(std::string_view key) const {
  return values_.find(key) != values_.end();
}
void Prefs::DeleteKey(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) {
    values_.erase(it);
    dirty_ = true;
  }
}
void Prefs::DeleteAll() {
  values_.clear();
  dirty_ = true;
}

bool Prefs::Save() {
  if (file_.empty()) {
    dirty_ = false;
    return true;
  }
  Json doc = Json::object();
  for (auto& [key, v] : values_) {
    const std::string& k = key;
    if (auto* i = std::get_if<int>(&v))
      doc[k] = {{"int", *i}};
    else if (auto* f = std::get_if<float>(&v))
      doc[k] = {{"float", *f}};
    else if (const std::string& text = std::get<std::string>(v); IsUtf8(text))
      doc[k] = {{"string", text}};
    else
      doc[k] = {{"bytes", ToHex(text)}};
  }
  std::string error = WriteFileAtomically(file_, doc.dump(1, ' ', false, Json::error_handler_t::replace),
                                          0600, stop_ == SaveStop::AfterTemporaryFile);
  if (!error.empty()) {
    log_.Error("The preferences could not be saved: " + error);
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace vekt
