// Compressed files on zlib: deflate with the gzip wrapper (windowBits 15 + 16).
#include "platform/compressed_file.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace vekt {

// The fastest level: a replay written while the game runs stays near 1 KB per participant-minute
// with it, and the best level costs the recording frame several times as much for a fifth less.
constexpr int kLevel = 1;

// While file is non-null, z is an initialised deflate stream that needs deflateEnd. zlib's
// internal state points back to z, so an open Impl must not be copied or moved. failed stays set
// after the first error, until the next Open.
struct CompressedFileWriter::Impl {
  std::filesystem::path path, part;
  std::FILE* file = nullptr;
  z_stream z{};
  bool failed = false;
  size_t in = 0, out = 0;

  // Repeats while the output buffer comes back full, because zlib may then hold more; spare room
  // means all the input was taken. 40000 compressed bytes leave in three rounds of 16384, 16384
  // and 7232.
  bool Deflate(const Bytef* data, size_t size, int flush) {
    unsigned char buffer[16384];
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      const int rc = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only means no progress was possible, as with an empty write
      // or when the last output exactly filled the buffer.
      if (rc == Z_STREAM_ERROR) return false;
      const size_t have = sizeof buffer - z.avail_out;
      if (have > 0 && std::fwrite(buffer, 1, have, file) != have) return false;
      out += have;
    } while (z.avail_out == 0);
    return true;
  }
};

CompressedFileWriter::CompressedFileWriter() : impl_(std::make_unique<Impl>()) {}

CompressedFileWriter::~CompressedFileWriter() {
  std::string ignored;
  // An open file is finished and renamed into place here too, but a failure goes unreported, so
  // callers who need the result call Close themselves.
  if (isOpen()) Close(ignored);
}

bool CompressedFileWriter::isOpen() const {
  return impl_->file != nullptr;
}
size_t CompressedFileWriter::bytesIn() const {
  return impl_->in;
}
size_t CompressedFileWriter::bytesOut() const {
  return impl_->out;
}

bool CompressedFileWriter::Open(const std::filesystem::path& path, std::string& error) {
  if (isOpen()) {
    error = "a file is already open";
    return false;
  }
  Impl& m = *impl_;
  std::error_code ec;
  // A bare file name has no parent, and creating an empty path would report an error.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    error = "cannot make " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  m.path = path;
  // Data goes to "run.gz.part" beside "run.gz", so the final name never shows a half-written file.
  m.part = path;
  m.part += ".part";
  m.file = std::fopen(m.part.c_str(), "wb");
  if (!m.file) {
    error = "cannot write " + m.part.string() + ": " + std::generic_category().message(errno);
    return false;
  }
  m.z = z_stream{};
  if (deflateInit2(&m.z, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // Clearing file makes isOpen false again, so Close will not end a stream that never started.
    std::fclose(m.file);
    m.file = nullptr;
    error = "the compressor did not start";
    return false;
  }
  m.failed = false;
  m.in = m.out = 0;
  return true;
}

bool CompressedFileWriter::Write(std::string_view bytes) {
  Impl& m = *impl_;
  if (!m.file || m.failed) return false;
  // Counted before compression, so a write that fails is included in bytesIn.
  m.in += bytes.size();
  if (!m.Deflate(reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), Z_NO_FLUSH)) m.failed = true;
  return !m.failed;
}

bool CompressedFileWriter::Close(std::string& error) {
  Impl& m = *impl_;
  if (!m.file) {
    error = "no file is open";
    return false;
  }
  // Z_FINISH flushes what zlib still holds and writes the gzip trailer. After a failed write this
  // is skipped, but the stream and file are still released below.
  bool ok = !m.failed && m.Deflate(nullptr, 0, Z_FINISH);
  deflateEnd(&m.z);
  // fclose stands first so that it runs even when ok is already false; it can also report a late
  // write error.
  ok = std::fclose(m.file) == 0 && ok;
  m.file = nullptr;
  if (!ok) {
    error = "writing " + m.part.string() + " failed";
    return false;
  }
  std::error_code ec;
  // Renaming comes only after a successful close. On failure the part file stays on disk.
  std::filesystem::rename(m.part, m.path, ec);
  if (ec) {
    error = "cannot rename " + m.part.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// On a cut-off stream the result is ok with truncated set, and out holds what could be inflated.
// Empty input ends that way too.
InflateResult InflateGzip(std::string_view compressed, std::string& out, size_t maxBytes) {
  InflateResult r;
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    r.error = "the decompressor did not start";
    return r;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  unsigned char buffer[16384];
  int rc = Z_OK;
  while (true) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t have = sizeof buffer - z.avail_out;
    // Checked before appending, so out never grows past maxBytes.
    if (out.size() + have > maxBytes) {
      inflateEnd(&z);
      r.error = "more than " + std::to_string(maxBytes) + " bytes inflated";
      return r;
    }
    out.append(reinterpret_cast<const char*>(buffer), have);
    if (rc == Z_STREAM_END) {
      // Concatenated gzip members read on as one stream.
      if (z.avail_in == 0) break;
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    // No input is left and no output came, yet the stream has not ended: it was cut short.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && have == 0)) {
      r.truncated = true;
      break;
    }
    if (rc != Z_OK) {
      inflateEnd(&z);
      r.error = std::string("not a gzip stream: ") + (z.msg ? z.msg : "damaged data");
      return r;
    }
  }
  inflateEnd(&z);
  r.ok = true;
  return r;
}

// maxBytes limits the inflated size only; the compressed file is read into memory whole. If
// reading fails, out is left as it was.
InflateResult ReadCompressedFile(const std::filesystem::path& path, std::string& out, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    InflateResult r;
    r.error = "cannot read " + path.string();
    return r;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    InflateResult r;
    r.error = "reading " + path.string() + " failed";
    return r;
  }
  return InflateGzip(bytes, out, maxBytes);
}

}  // namespace vekt
