// The replay recorder: a frame system of one game client that writes every match this client
// plays to one file in the replay folder (format: replay_format.h), with a report and a page beside it
// once the match ends (replay_report.h, replay_page.h).
//
// It only watches: at the end of each frame it reads the match as the scene shows it (participants,
// zone, airplane, crates, kill feed, placement list, final banner, summary) and hears the hub's
// hits, loot takes and kit calls. Samples are taken `rate` times a second of simulated time, so the
// same seed records the same file; the wall-clock stamp of the header is the one difference.
//
//   ReplayRecorder& recorder = ReplayRecorder::Start(world, {dataDir / "replays", seed, "2026-12-25 17:40"});
//   ... after the match: recorder.lastReplay(), lastPage(), lastReport()
//
// A recording starts when a scene with a match manager loads and ends when its summary shows (or the
// scene goes, or the World shuts down: the file then says the match did not finish). Failures to
// write are logged once and the recording is dropped; the game is never stopped by it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/engine.h"

namespace vekt {

struct ReplayRecorderOptions {
  std::filesystem::path folder;  // where the files go (made when missing)
  uint64_t seed = 0;
  std::string recordedAt;  // the wall clock's date and time, for the header and the file name
  int rate = 10;           // samples per second
  bool writePage = true;   // the HTML page and the report beside the replay
};

class ReplayRecorder : public ServiceBase, public FrameSystem {
 public:
  // Creates the recorder of `world` and adds it to its frame systems (a second call answers the first).
  static ReplayRecorder& Start(World& world, ReplayRecorderOptions options);
  static ReplayRecorder* Of(World& world) { return world.GetService<ReplayRecorder>(); }

  ReplayRecorder(World& world, ReplayRecorderOptions options);
  ~ReplayRecorder() override;

  void EndFrame() override;

  bool recording() const;
  // The files of the last finished recording (empty before one).
  const std::filesystem::path& lastReplay() const { return lastReplay_; }
  const std::filesystem::path& lastReport() const { return lastReport_; }
  const std::filesystem::path& lastPage() const { return lastPage_; }
  // Bytes of the current or last recording: as written (compressed) and as read back.
  size_t compressedBytes() const { return compressedBytes_; }
  size_t rawBytes() const { return rawBytes_; }

  struct Session;

 private:
  void Begin();
  void Finish(bool complete);
  void StopListening();

  World& world_;
  ReplayRecorderOptions options_;
  int sceneLoads_ = -1;
  int matchNumber_ = 0;
  std::unique_ptr<Session> session_;
  std::filesystem::path lastReplay_, lastReport_, lastPage_;
  size_t compressedBytes_ = 0, rawBytes_ = 0;
};

}  // namespace vekt
