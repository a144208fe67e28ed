// The engine's log: info, warning and error lines with fixed texts.
//
// Every World keeps its own log so that a test hosting several clients can assert what each of them
// wrote. Programs also echo the lines to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vekt {

enum class LogLevel { Info, Warning, Error };

struct LogLine {
  LogLevel level;
  std::string text;
  int64_t frame;
};

class Log {
 public:
  explicit Log(std::string owner = {});

  void Info(std::string text);
  void Warning(std::string text);
  void Error(std::string text);
  void Write(LogLevel level, std::string text);

  // Echo lines to stderr in the programs' one log format, the owner's name as the source.
  void SetEcho(bool echo, LogLevel minimum = LogLevel::Info);
  // Extra observer of every line (for programs that show progress).
  void SetObserver(std::function<void(const LogLine&)> observer);
  void SetFrameSource(const int64_t* frame) { frame_ = frame; }

  // Captured lines (the most recent `capacity`, default 100 000).
  const std::deque<LogLine>& Lines() const { return lines_; }
  // True when a line equals `text` exactly.
  bool Has(std::string_view text) const;
  // True when a line contains `fragment`.
  bool HasFragment(std::string_view fragment) const;
  size_t Count(std::string_view text) const;
  size_t CountFragment(std::string_view fragment) const;
  size_t CountLevel(LogLevel level) const;
  void Clear() { lines_.clear(); }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }
  const std::string& owner() const { return owner_; }

 private:
  std::string owner_;
  std::deque<LogLine> lines_;
  size_t capacity_ = 100000;
  bool echo_ = false;
  LogLevel echoMinimum_ = LogLevel::Info;
  const int64_t* frame_ = nullptr;
  std::function<void(const LogLine&)> observer_;
};

}  // namespace vekt
