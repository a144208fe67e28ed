/*
 * Keeps a bounded list of log lines in memory and can also echo them to spdlog. The level methods
 * all go through Write, which echoes, stores the line, calls the observer and then drops the
 * oldest lines above capacity. The queries scan only what is still held, so a dropped line no
 * longer counts.
 */
#include "platform/log.h"

#include <spdlog/spdlog.h>

#include "common/log_setup.h"

#include <algorithm>

namespace vekt {

Log::Log(std::string owner) : owner_(std::move(owner)) {}

void Log::Info(std::string text) {
  Write(LogLevel::Info, std::move(text));
}
void Log::Warning(std::string text) {
  Write(LogLevel::Warning, std::move(text));
}
void Log::Error(std::string text) {
  Write(LogLevel::Error, std::move(text));
}

void Log::SetEcho(bool echo, LogLevel minimum) {
  echo_ = echo;
  echoMinimum_ = minimum;
}

void Log::SetObserver(std::function<void(const LogLine&)> observer) {
  observer_ = std::move(observer);
}

void Log::Write(LogLevel level, std::string text) {
  if (echo_ && level >= echoMinimum_) {
    auto logger = logs::Logger(owner_.empty() ? "vekt" : owner_);
    switch (level) {
      case LogLevel::Info:
        // As the only argument, the text is logged as it is; braces in it are not read as a
        // format.
        logger->info(text);
        break;
      case LogLevel::Warning:
        logger->warn(text);
        break;
      case LogLevel::Error:
        logger->error(text);
        break;
    }
  }
  // The text is moved away here, so the echo has to come first. Without a frame counter the line
  // gets frame 0.
  lines_.push_back(LogLine{level, std::move(text), frame_ ? *frame_ : 0});
  if (observer_) observer_(lines_.back());
  while (lines_.size() > capacity_) lines_.pop_front();
}

bool Log::Has(std::string_view text) const {
  return Count(text) > 0;
}
bool Log::HasFragment(std::string_view fragment) const {
  return CountFragment(fragment) > 0;
}

size_t Log::Count(std::string_view text) const {
  return static_cast<size_t>(
      std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) { return l.text == text; }));
}

size_t Log::CountFragment(std::string_view fragment) const {
  return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) {
    return l.text.find(fragment) != std::string::npos;
  }));
}

size_t Log::CountLevel(LogLevel level) const {
  return static_cast<size_t>(
      std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) { return l.level == level; }));
}

}  // namespace vekt
