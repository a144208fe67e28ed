// The player's network sync:
//   - bytes of one player-stream update on the wire (the stream's values as the relay message carries
//     them, compact vectors and quaternions), beside the raw size of the same values, for a real
//     running player near the origin, far from it (still inside the compact range) and beyond it;
//     goal: at most 48 bytes of payload;
//   - the per-frame cost of one client's World with 100 remote player copies against 10 (every copy
//     reads its stream, smooths, animates and picks its gun model); goal: linear, at most 10 times;
//   - the same pair with the caches emptied before every timed frame, so that both sizes start their
//     frame from memory: this shows the work per copy, whatever part of it the caches hold.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/match/match_setup.h"
#include "game/player/player_input.h"
#include "game/player/player_network.h"
#include "net/codec.h"
#include "net/inprocess.h"
#include "net/protocol.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "support/ratio.h"

namespace vekt {
namespace {

constexpr float kDt = 1.0f / 30;

void Ground(World& w) {
  GameObject& ground = w.CreateObject("Ground");
  ground.transform().setPosition({0, -0.5f, 0});
  ground.AddComponent<BoxCollider>().setSize({9000, 1, 9000});
}

size_t RawSize(const NetValues& values) {
  size_t n = 0;
  for (const NetValue& v : values) {
    switch (v.type()) {
      case NetType::Vector3:
        n += 12;
        break;
      case NetType::Quaternion:
        n += 16;
        break;
      case NetType::Bool:
        n += 1;
        break;
      default:
        n += 4;
    }
  }
  return n;
}

// One running player, offline (a room of its own), at `start`.
void StreamBytes(benchmark::State& state, Vector3 start) {
  World w;
  World::Scope scope(w);
  SetUpGameClient(w);
  NetworkService& net = *NetworkService::Of(w);
  net.SetOfflineMode(true);
  Ground(w);
  for (int i = 0; i < 30 && net.State() != ClientState::Connected && !net.InRoom(); ++i) w.Step(kDt);
  if (!net.InRoom()) net.CreateRoom("offline");
  for (int i = 0; i < 30 && !net.InRoom(); ++i) w.Step(kDt);
  GameObject* player = net.Instantiate("Player1", start, math::Euler(0, 37, 0), NetArgs(Team::All));
  ScriptedPlayer pilot(w);
  for (int i = 0; i < 90; ++i) w.Step(kDt);  // lands
  pilot.Move(1, 0.4f);
  pilot.Run(true);
  for (int i = 0; i < 30; ++i) {
    pilot.Look(1.5f, 0.2f);
    w.Step(kDt);
  }
  kz_PlayerNetwork* sync = player ? player->GetComponent<kz_PlayerNetwork>() : nullptr;
  if (!sync) {
    state.SkipWithError(player ? "no player network component" : "no player (not in a room?)");
    return;
  }
  int32_t view = player->GetComponent<NetworkView>()->viewId();
  net::Bytes payload, message;
  NetValues values;
  for (auto _ : state) {
    NetStream out(true);
    sync->OnSerializeView(out, {});
    values = out.TakeValues();
    payload.clear();
    message.clear();
    net::Writer(payload).List(values, true);
    net::EncodeStreamUpdate(message, view, values);
    benchmark::DoNotOptimize(message.data());
  }
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
  state.counters["message_bytes"] = static_cast<double>(message.size());
  state.counters["raw_values_bytes"] = static_cast<double>(RawSize(values));
  state.counters["goal_48_met"] = payload.size() <= 48 ? 1 : 0;
}

void BM_PlayerStreamNearOrigin(benchmark::State& state) {
  StreamBytes(state, {12, 0, -30});
}
void BM_PlayerStreamFar(benchmark::State& state) {
  StreamBytes(state, {1900, 0, -1900});
}
void BM_PlayerStreamBeyondCompactRange(benchmark::State& state) {
  StreamBytes(state, {3000, 0, 3000});
}
BENCHMARK(BM_PlayerStreamNearOrigin);
BENCHMARK(BM_PlayerStreamFar);
BENCHMARK(BM_PlayerStreamBeyondCompactRange);

// Two clients of one in-process relay; the first owns `players` running players, the second sees
// their copies. Only the second client's frame is timed.
class CopiesRoom {
 public:
  explicit CopiesRoom(int players) {
    for (int i = 0; i < 2; ++i) {
      WorldOptions o;
      o.name = "client" + std::to_string(i);
      o.seed = static_cast<uint64_t>(i + 1);
      worlds_.push_back(std::make_unique<World>(o));
      World& w = *worlds_.back();
      World::Scope scope(w);
      NetworkSettings s;
      s.transport = [this] { return relay_.CreateTransport(); };
      s.clock = [this] { return now_; };
      SetUpGameClient(w, s);
      NetworkService::Of(w)->SetNickName(o.name);
      Ground(w);
    }
    for (auto& w : worlds_) NetworkService::Of(*w)->Connect();
    Until([&] {
      return Service(0).State() == ClientState::Connected && Service(1).State() == ClientState::Connected;
    });
    Service(0).CreateRoom("bench");
    Until([&] { return Service(0).InRoom(); });
    Service(1).JoinRoom("bench");
    Until([&] { return Service(1).InRoom(); });
    {
      World::Scope scope(*worlds_[0]);
      for (int i = 0; i < players; ++i)
        Service(0).Instantiate("Player1", {float(i % 10) * 4, 0, float(i / 10) * 4}, math::Identity(),
                               NetArgs(Team::All));
      pilot_ = std::make_unique<ScriptedPlayer>(*worlds_[0]);
      pilot_->Move(1, 0.2f);
    }
    ok_ = Until([&] { return int(worlds_[1]->FindObjectsOfType<kz_PlayerNetwork>().size()) == players; });
    for (int i = 0; i < 60; ++i) Frame(nullptr);
  }
  bool ok() const { return ok_; }
  // One frame of everything; the viewer's step is timed into `state` when given, after the caches
  // are emptied when `cold`.
  void Frame(benchmark::State* state, bool cold = false) {
    now_ += kDt;
    worlds_[0]->Step(kDt);
    relay_.Pump();
    if (cold) EmptyCaches();
    if (state) state->ResumeTiming();
    worlds_[1]->Step(kDt);
    if (state) state->PauseTiming();
    relay_.Pump();
  }

 private:
  // Writes a buffer twice the size of the last-level cache, one byte a line.
  void EmptyCaches() {
    if (sweep_.empty()) sweep_.resize(size_t{64} << 20);
    for (size_t i = 0; i < sweep_.size(); i += 64) ++sweep_[i];
    benchmark::DoNotOptimize(sweep_.data());
  }
  NetworkService& Service(int i) { return *NetworkService::Of(*worlds_[static_cast<size_t>(i)]); }
  template <class F>
  bool Until(F done) {
    for (int f = 0; f < 600 && !done(); ++f) Frame(nullptr);
    return done();
  }
  double now_ = 1000;
  net::InProcessRelay relay_{net::RelaySettings{}, [this] { return now_; }};
  std::vector<std::unique_ptr<World>> worlds_;
  std::unique_ptr<ScriptedPlayer> pilot_;
  bool ok_ = false;
  std::vector<char> sweep_;
};

void RemoteCopies(benchmark::State& state, int players, bool cold = false) {
  CopiesRoom room(players);
  if (!room.ok()) {
    state.SkipWithError("the copies did not appear");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    room.Frame(&state, cold);
    state.ResumeTiming();
  }
  state.counters["copies"] = players;
}

void BM_RemoteCopies10(benchmark::State& state) {
  RemoteCopies(state, 10);
}
void BM_RemoteCopies100(benchmark::State& state) {
  RemoteCopies(state, 100);
}
// The steps between, to show the shape of the growth.
void BM_RemoteCopiesN(benchmark::State& state) {
  RemoteCopies(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_RemoteCopiesN)->Arg(20)->Arg(40)->Arg(70)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteCopies10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteCopies100)->Unit(benchmark::kMicrosecond);

void BM_RemoteCopiesCold10(benchmark::State& state) {
  RemoteCopies(state, 10, true);
}
void BM_RemoteCopiesCold100(benchmark::State& state) {
  RemoteCopies(state, 100, true);
}
BENCHMARK(BM_RemoteCopiesCold10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteCopiesCold100)->Unit(benchmark::kMicrosecond);

// The goal is judged from emptied caches at both sizes. Warm, the ten copies of this bare room fit a
// core's own cache (about 80 KB a copy) and the hundred do not, so the warm pair measures the cache's
// size rather than the work per copy; in a client the rest of its frame (the map, the HUD, its own
// player) evicts the copies between frames anyway.
VEKT_BENCH_RATIO(BM_RemoteCopiesCold100, BM_RemoteCopiesCold10,
                 "frame with 100 remote player copies / with 10, from emptied caches (linear: 10)", 10.0);
VEKT_BENCH_RATIO(BM_RemoteCopies100, BM_RemoteCopies10,
                 "the same with warm caches (no goal: 10 copies fit a core's cache)", 0);

}  // namespace
}  // namespace vekt
