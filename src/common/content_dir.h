// Where a program finds the game content (scenes, templates, data), in this order:
//   1. the override: $VEKT_CONTENT_DIR (the vekt program's --content sets it), taken as given;
//   2. next to the binary: <bin>/content, then <bin>/../share/vekt/content (an installed or moved tree);
//   3. the data directory the build installs to (<prefix>/share/vekt/content);
//   4. the source tree's content folder (a build that was never installed).
// The first that exists wins; when none does, the source tree's (so errors name a real place).
#pragma once

#include <filesystem>
#include <string>

namespace vekt {

struct ContentSearch {
  std::string override;              // empty: none
  std::filesystem::path executable;  // the running program, empty when unknown
  std::filesystem::path installed;
  std::filesystem::path source;
};

// The search this process makes: the environment, /proc/self/exe and the build's two directories.
ContentSearch DefaultContentSearch();

std::filesystem::path FindContentDir(const ContentSearch& search = DefaultContentSearch());

}  // namespace vekt
