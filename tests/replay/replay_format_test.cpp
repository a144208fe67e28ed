// The replay file: what is written reads back whole, a file cut short keeps what it holds, and a file
// that is not a replay (or is a newer one) is refused with the line named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "game/replay/replay_format.h"
#include "platform/compressed_file.h"

namespace vekt {
namespace {

namespace fs = std::filesystem;

// Gives an empty folder. The process id in its name keeps test runs at the same time apart, and a
// leftover of the same name is deleted first.
fs::path TempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("vekt-replay-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// One record of every kind, with every field set somewhere.
std::vector<std::string> EveryKind() {
  ReplayHeader h;
  h.recorded = "2026-12-25 17:40:02";
  h.map = "Island";
  h.mode = "FFA";
  h.seed = 42;
  h.viewer = "Pilot";
  ReplayMap map;
  // A resolution of 2 means 2 × 2 = 4 heights.
  map.resolution = 2;
  map.terrainAt = {-10, 0, -10};
  map.terrainSize = {20, 5, 20};
  map.heights = {0, 1.5f, 2, 3};
  map.boxes = {{1, 2, 3, 4, 90, 5}};
  ReplaySample s;
  s.t = 0.1;
  // The fields are the participant's number, position, yaw, health, alive, team and gun. The 9.25
  // has one decimal more than a sample keeps, so it shows the rounding.
  s.states = {{0, {1.5f, 2, 3}, 45, 80, true, 3, 7}, {1, {-4, 0, 9.25f}, 270, 0, false, 0, 1}};
  s.zoneShown = true;
  s.zoneCentre = {5, 6};
  s.zoneDiameter = 750;
  s.planeFlying = true;
  s.plane = {100, 350, -20};
  ReplayEvent hit;
  hit.t = 12.345;
  hit.kind = "hit";
  hit.who = "Bot A";
  hit.by = "Pilot";
  hit.n = 26;
  hit.cause = "Player";
  hit.gun = 1;
  hit.weapon = "AK";
  hit.head = true;
  hit.health = 74;
  ReplayEvent zone;
  zone.t = 30;
  zone.kind = "zone";
  zone.stage = 1;
  zone.at = Vector3(-11.4f, 0, 39.37f);
  zone.size = 750;
  zone.wait = 66.67f;
  zone.n = 1;
  ReplayEvent flight;
  flight.t = 3;
  flight.kind = "airplane";
  flight.at = Vector3(459.22f, 350, -386.16f);
  flight.to = Vector3(-459.22f, 350, 386.16f);
  flight.text = "players";
  ReplayEvent place;
  place.t = 41;
  place.kind = "place";
  place.who = "Bot A";
  place.rank = 3;
  place.of = 5;
  ReplayEvent banner;
  banner.t = 60;
  banner.kind = "banner";
  banner.text = "Return to Lobby in";
  banner.text2 = "PILOT WON THIS ROUND!";
  ReplayEvent summary;
  summary.t = 70;
  summary.kind = "summary";
  // The line break inside the last text has to be escaped when written, because a record takes up
  // exactly one line of the file.
  summary.lines = {"Pilot", "KILLS: <b>1</b>", "two\nlines"};
  ReplayEvent end;
  end.t = 70;
  end.kind = "end";
  end.complete = true;
  return {EncodeReplayHeader(h),
          EncodeReplayMap(0, map),
          EncodeReplayJoin(0, 0, {"Pilot", false, "All"}),
          EncodeReplayJoin(0, 1, {"Bot A", true, "None"}),
          EncodeReplaySample(s),
          EncodeReplayEvent(flight),
          EncodeReplayEvent(hit),
          EncodeReplayEvent(zone),
          EncodeReplayEvent(place),
          EncodeReplayEvent(banner),
          EncodeReplayEvent(summary),
          EncodeReplayEvent(end)};
}

// Joins the first count lines, or all of them by default, and ends each with a line break, the
// last one too.
std::string Joined(const std::vector<std::string>& lines, size_t count = SIZE_MAX) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < count; ++i) text += lines[i] + "\n";
  return text;
}

bool WriteGzip(const fs::path& path, const std::string& text) {
  CompressedFileWriter w;
  std::string error;
  // The steps stop at the first that fails. The file has its final name only once Close has
  // succeeded, so a test must not read it before this returns true.
  return w.Open(path, error) && w.Write(text) && w.Close(error);
}

TEST(ReplayFile, EveryRecordWrittenReadsBackWhole) {
  const fs::path dir = TempDir("whole");
  const fs::path file = dir / "m.vreplay";
  ASSERT_TRUE(WriteGzip(file, Joined(EveryKind())));
  EXPECT_FALSE(fs::exists(dir / "m.vreplay.part")) << "renamed on close";

  ReplayReadResult r = ReadReplayFile(file);
  // The replay is dereferenced below, so the test has to stop here if there is none, and the
  // reader's error is printed.
  ASSERT_TRUE(r.replay) << r.error;
  EXPECT_FALSE(r.truncated);
  const Replay& rp = *r.replay;
  EXPECT_TRUE(rp.complete);
  EXPECT_EQ(rp.header.recorded, "2026-12-25 17:40:02");
  EXPECT_EQ(rp.header.map, "Island");
  EXPECT_EQ(rp.header.seed, 42u);
  // Not set by EveryKind, so this is the header's default after writing and reading.
  EXPECT_EQ(rp.header.rate, 10);
  EXPECT_EQ(rp.header.viewer, "Pilot");
  ASSERT_TRUE(rp.map.present);
  EXPECT_EQ(rp.map.resolution, 2);
  EXPECT_EQ(rp.map.heights, (std::vector<float>{0, 1.5f, 2, 3}));
  ASSERT_EQ(rp.map.boxes.size(), 1u);
  EXPECT_FLOAT_EQ(rp.map.boxes[0].yaw, 90);
  ASSERT_EQ(rp.participants.size(), 2u);
  EXPECT_EQ(rp.participants[1].name, "Bot A");
  EXPECT_TRUE(rp.participants[1].bot);
  ASSERT_EQ(rp.samples.size(), 1u);
  const ReplaySample& s = rp.samples[0];
  ASSERT_EQ(s.states.size(), 2u);
  EXPECT_FLOAT_EQ(s.states[0].position.x, 1.5f);
  EXPECT_FLOAT_EQ(s.states[1].position.z, 9.3f) << "positions keep a decimetre";
  EXPECT_FLOAT_EQ(s.states[0].health, 80);
  EXPECT_EQ(s.states[0].team, 3);
  EXPECT_EQ(s.states[0].gun, 7);
  EXPECT_FALSE(s.states[1].alive);
  EXPECT_TRUE(s.zoneShown);
  EXPECT_FLOAT_EQ(s.zoneDiameter, 750);
  EXPECT_TRUE(s.planeFlying);
  // The end record counts as an event as well as marking the replay complete.
  ASSERT_EQ(rp.events.size(), 7u);
  const ReplayEvent* hit = rp.Find("hit");
  ASSERT_TRUE(hit);
  EXPECT_DOUBLE_EQ(hit->t, 12.345);
  EXPECT_EQ(hit->who, "Bot A");
  EXPECT_EQ(hit->by, "Pilot");
  EXPECT_EQ(hit->n, 26);
  EXPECT_EQ(hit->weapon, "AK");
  EXPECT_TRUE(hit->head);
  EXPECT_FLOAT_EQ(hit->health, 74);
  const ReplayEvent* zone = rp.Find("zone");
  ASSERT_TRUE(zone && zone->at);
  // Event positions are finer than those of samples: rounded to a decimetre, 39.37 would come back
  // as 39.4 and fail here.
  EXPECT_NEAR(zone->at->z, 39.37f, 1e-4);
  EXPECT_FLOAT_EQ(zone->wait, 66.67f);
  ASSERT_TRUE(rp.Find("airplane") && rp.Find("airplane")->to);
  EXPECT_EQ(rp.Find("place")->of, 5);
  EXPECT_EQ(rp.Find("banner")->text2, "PILOT WON THIS ROUND!");
  EXPECT_EQ(rp.Find("summary")->lines, (std::vector<std::string>{"Pilot", "KILLS: <b>1</b>", "two\nlines"}));
  // The time of the last events; the only sample is at 0.1.
  EXPECT_DOUBLE_EQ(rp.duration(), 70);

  // Decoding and encoding again gives the same lines: nothing is lost on the way through.
  std::vector<std::string> again{EncodeReplayHeader(rp.header), EncodeReplayMap(0, rp.map)};
  // A participant's number is its place in the list, so the index is enough to write the join
  // again.
  for (size_t i = 0; i < rp.participants.size(); ++i)
    again.push_back(EncodeReplayJoin(0, static_cast<int32_t>(i), rp.participants[i]));
  again.push_back(EncodeReplaySample(rp.samples[0]));
  for (const ReplayEvent& e : rp.events) again.push_back(EncodeReplayEvent(e));
  // The lines are compared, not the values, so the rounding does no harm: 9.25 was written as 9.3
  // the first time, and 9.3 is written as 9.3 again.
  EXPECT_EQ(Joined(again), Joined(EveryKind()));

  // A name that is not UTF-8 (names come from other players) is written with U+FFFD, not refused.
  ReplayEvent odd;
  odd.kind = "kill";
  // The literal is split because a hex escape takes in all hex digits that follow, and B is one.
  // Each of the two bad bytes becomes one U+FFFD, three bytes long in UTF-8.
  odd.who =
      "A\xff\xfe"
      "B";
  // A header and the event are enough, since an event names its player by text and needs no join.
  ReplayReadResult oddRead = ParseReplay(Joined({EveryKind()[0], EncodeReplayEvent(odd)}));
  ASSERT_TRUE(oddRead.replay) << oddRead.error;
  EXPECT_EQ(oddRead.replay->events.at(0).who,
            "A\xef\xbf\xbd\xef\xbf\xbd"
            "B");
  fs::remove_all(dir);
}

TEST(ReplayFile, AFileCutShortKeepsWhatItHoldsAndSaysSo) {
  const fs::path dir = TempDir("cut");
  const std::vector<std::string> lines = EveryKind();
  // A recording that stopped mid-line and mid-stream: the writer never closed.
  std::string text = Joined(lines, 7);
  // Half of the zone record with no line break after it, as if writing had stopped in the middle.
  text += lines[7].substr(0, lines[7].size() / 2);
  ASSERT_TRUE(WriteGzip(dir / "whole.vreplay", text));
  std::ifstream in(dir / "whole.vreplay", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  {
    // The stream closes at the end of this block, so the bytes are on disk before the reader opens
    // the file.
    std::ofstream out(dir / "cut.vreplay", std::ios::binary);
    // A gzip trailer is 8 bytes, a checksum and a length of 4 each. The compressed data before it
    // is whole, so all the text can still be inflated, but the stream has no proper end.
    out << bytes.substr(0, bytes.size() - 8);  // the gzip trailer is gone
  }
  ReplayReadResult r = ReadReplayFile(dir / "cut.vreplay");
  ASSERT_TRUE(r.replay) << r.error;
  EXPECT_TRUE(r.truncated);
  // Only the end record sets this, and the recording stopped before it.
  EXPECT_FALSE(r.replay->complete);
  EXPECT_EQ(r.replay->participants.size(), 2u);
  EXPECT_EQ(r.replay->samples.size(), 1u);
  EXPECT_EQ(r.replay->events.size(), 2u) << "the airplane and the hit; the cut zone line is dropped";
  fs::remove_all(dir);
}

TEST(ReplayFile, WhatIsNotAReplayIsRefusedNamingTheLine) {
  const std::string header = R"({"format":"vekt-replay","version":1})";
  const std::string join = R"({"t":0,"k":"join","i":0,"who":"A","bot":false,"team":"None"})";
  struct Case {
    // What the case is about, printed when it fails.
    const char* what;
    std::string text;
    const char* error;
  };
  // Participants are numbered from 0 in the order they join. Number 0 is therefore unknown before
  // a join, 1 is unknown after a single join, and a first join that claims 3 is out of order. A
  // terrain with n = 4 needs 16 heights and gets one. The broken line in the middle is refused
  // because good lines follow it, unlike a half line at the end, which counts as a cut.
  const Case cases[] = {
      {"empty", "", "line 1: not a replay"},
      {"another program's JSON", "{\"hello\":1}\n", "line 1: not a replay"},
      {"text", "hello\n" + join + "\n", "line 1: not a JSON object"},
      {"a newer version", R"({"format":"vekt-replay","version":2})", "line 1: version 2"},
      {"a sample of nobody", header + "\n" + R"({"t":1,"k":"s","p":[[0,1,2,3,0,100,1,0,1]]})",
       "line 2: a state names participant"},
      {"a sample of a number too far",
       header + "\n" + join + "\n" + R"({"t":1,"k":"s","p":[[1,1,2,3,0,100,1,0,1]]})",
       "line 3: a state names participant"},
      {"a short state", header + "\n" + join + "\n" + R"({"t":1,"k":"s","p":[[0,1,2]]})", "line 3: a state"},
      {"a field of the wrong type", header + "\n" + R"({"t":"soon","k":"kill"})",
       "line 2: \"t\" is not a number"},
      {"joins out of order", header + "\n" + R"({"t":0,"k":"join","i":3,"who":"A"})",
       "line 2: participant 3"},
      {"a bad line in the middle", header + "\n{oops\n" + join + "\n", "line 2: not a JSON object"},
      {"a terrain without its heights",
       header + "\n" + R"({"t":0,"k":"map","terrain":{"at":[0,0,0],"size":[1,1,1],"n":4,"h":[1]}})",
       "line 2: \"terrain\""},
  };
  for (const Case& c : cases) {
    ReplayReadResult r = ParseReplay(c.text);
    // A failed check does not end the loop, so one run reports all the cases that go wrong.
    EXPECT_FALSE(r.replay) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
  }
  // A kind this reader does not know is skipped: newer recorders may add some.
  ReplayReadResult r = ParseReplay(header + "\n" + R"({"t":1,"k":"weather","rain":true})" + "\n");
  ASSERT_TRUE(r.replay) << r.error;
  // The unknown record is not dropped: it still stands in the list as an event, and its extra
  // field raises no error.
  EXPECT_EQ(r.replay->events.size(), 1u);
}

TEST(ReplayFile, InflatingStopsAtItsLimitAndRefusesWhatIsNotGzip) {
  const fs::path dir = TempDir("limit");
  // A megabyte of one letter packs into a very small file, so the limit has to apply to the text
  // that comes out, not to the size of the file.
  ASSERT_TRUE(WriteGzip(dir / "big.gz", std::string(1 << 20, 'a')));
  std::string out;
  InflateResult big = ReadCompressedFile(dir / "big.gz", out, 1000);
  EXPECT_FALSE(big.ok);
  EXPECT_NE(big.error.find("more than 1000 bytes"), std::string::npos) << big.error;
  // The output may hold what was inflated before the stop, but not more than the limit.
  EXPECT_LE(out.size(), 1000u);
  // Plain text lacks the gzip header, so it fails whatever the limit is, and the error must say
  // something.
  InflateResult plain = InflateGzip("just text", out, 1000);
  EXPECT_FALSE(plain.ok);
  EXPECT_FALSE(plain.error.empty());
  // A file that does not exist is reported through the same result, not by an exception.
  InflateResult missing = ReadCompressedFile(dir / "none.gz", out, 1000);
  EXPECT_FALSE(missing.ok);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vekt
