/*
 * Gathers the places where content may lie, then picks the first that is a directory.
 */
#include "common/content_dir.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#ifndef VEKT_SOURCE_CONTENT_DIR
#define VEKT_SOURCE_CONTENT_DIR "content"
#endif
#ifndef VEKT_INSTALLED_CONTENT_DIR
#define VEKT_INSTALLED_CONTENT_DIR "/usr/local/share/vekt/content"
#endif

namespace vekt {

ContentSearch DefaultContentSearch() {
  ContentSearch search;
  if (const char* env = std::getenv("VEKT_CONTENT_DIR"); env && *env) search.override = env;
  std::error_code ec;
  // On failure the path is empty, and FindContentDir then skips both places beside the binary.
  search.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  search.installed = VEKT_INSTALLED_CONTENT_DIR;
  search.source = VEKT_SOURCE_CONTENT_DIR;
  return search;
}

std::filesystem::path FindContentDir(const ContentSearch& search) {
  if (!search.override.empty()) return search.override;
  std::vector<std::filesystem::path> candidates;
  if (!search.executable.empty()) {
    // For /opt/vekt/bin/game the candidates are /opt/vekt/bin/content and
    // /opt/vekt/share/vekt/content.
    const std::filesystem::path bin = search.executable.parent_path();
    candidates.push_back(bin / "content");
    candidates.push_back(bin.parent_path() / "share" / "vekt" / "content");
  }
  candidates.push_back(search.installed);
  for (const auto& dir : candidates) {
    // With an error code, a place that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_directory(dir, ec)) return dir.lexically_normal();
  }
  return search.source;
}

}  // namespace vekt
