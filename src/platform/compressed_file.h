// Compressed files: a gzip stream written piece by piece, and read back whole with a size limit.
//
// The writer writes "<path>.part" and renames it to <path> on Close, so a finished file is always
// whole; a process that stops early leaves the ".part" file, whose gzip stream reads up to where it
// stopped (ReadCompressedFile reports it truncated). Any gzip tool reads these files too.
//
// Everything runs on the caller's thread. Failures answer false with a reason in `error`; nothing is
// thrown.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vekt {

class CompressedFileWriter {
 public:
  CompressedFileWriter();
  ~CompressedFileWriter();  // closes (and renames) a file still open
  CompressedFileWriter(const CompressedFileWriter&) = delete;
  CompressedFileWriter& operator=(const CompressedFileWriter&) = delete;

  // Starts "<path>.part" (its folder made when missing). False, with the reason, when it cannot.
  bool Open(const std::filesystem::path& path, std::string& error);
  // Appends bytes; false once a write has failed (the file is then abandoned on Close).
  bool Write(std::string_view bytes);
  // Ends the stream, closes the file and renames it to its final path.
  bool Close(std::string& error);
  bool isOpen() const;
  // Uncompressed and compressed bytes so far.
  size_t bytesIn() const;
  size_t bytesOut() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct InflateResult {
  bool ok = false;         // the stream (or as much as there was) read without a fault
  bool truncated = false;  // the stream stopped before its end (a file still being written, or cut)
  std::string error;
};

// Inflates a gzip stream of `compressed` into `out`, giving up past `maxBytes` of output.
InflateResult InflateGzip(std::string_view compressed, std::string& out, size_t maxBytes);

// Reads a whole file and inflates it (InflateGzip); a missing or unreadable file is an error.
InflateResult ReadCompressedFile(const std::filesystem::path& path, std::string& out, size_t maxBytes);

}  // namespace vekt
