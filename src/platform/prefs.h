// The key-value preferences store: int, float and string values under text keys.
//
// One file per data directory. Save writes a temporary file, flushes it to disk, renames it over the
// old one and flushes the directory, so a crash during a save leaves either the old or the new
// contents, never a mix. A file that cannot be read is reported, kept aside as a backup beside it,
// and the store starts empty; it is never silently overwritten. The file is readable by its owner
// only. A value read with another type than it was stored with reads as the default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace vekt {

class Log;

class Prefs {
 public:
  // An empty path keeps the store in memory.
  Prefs(Log& log, std::filesystem::path file);
  ~Prefs();

  int GetInt(std::string_view key, int defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0) const;
  std::string GetString(std::string_view key, std::string_view defaultValue = {}) const;
  void SetInt(std::string_view key, int value);
  void SetFloat(std::string_view key, float value);
  void SetString(std::string_view key, std::string value);
  bool HasKey(std::string_view key) const;
  void DeleteKey(std::string_view key);
  void DeleteAll();
  // Writes the store to its file now; false (and an error in the log) when it could not.
  bool Save();
  bool dirty() const { return dirty_; }
  size_t size() const { return values_.size(); }
  const std::filesystem::path& file() const { return file_; }

  // Where a save stops, for tests that simulate a crash part-way.
  enum class SaveStop { None, AfterTemporaryFile };
  void SetSaveStopForTest(SaveStop stop) { stop_ = stop; }

  using Value = std::variant<int, float, std::string>;

 private:
  void Load();
  Log& log_;
  std::filesystem::path file_;
  std::map<std::string, Value, std::less<>> values_;
  bool dirty_ = false;
  SaveStop stop_ = SaveStop::None;
};

// Writes `data` to `path` atomically (a temporary file of this call's own in the same directory,
// fsync, rename, directory fsync) with the given permission bits; several processes may save one path
// at once, the last rename wins and the file is always whole. Answers an error text, empty on success.
// `stopAfterTemp` leaves the temporary file in place and returns, as a crash would.
std::string WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                                unsigned mode = 0600, bool stopAfterTemp = false);

}  // namespace vekt
