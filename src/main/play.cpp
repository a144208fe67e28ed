// `vekt play`: the whole game in one process. An in-process relay, an in-process backend on SQLite in
// the data directory, and one game client whose local player is the autopilot: lobby, sign-in, quick
// match, the map, the match to its end, the summary, and back to the lobby. The World steps on
// simulated time as fast as it can unless told to keep the wall clock's pace.
//
// Exit codes: 0 a finished match, 1 a failure on the way (the step is named on stderr), 3 the
// simulated-time limit passed before the match finished.
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "backend.h"
#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/bots/autopilot.h"
#include "game/combat/health_manager.h"
#include "game/combat/kill_feed.h"
#include "game/lobby/lobby.h"
#include "game/match/game_finish.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/match_setup.h"
#include "game/match/match_time_manager.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "game/match/zone_status.h"
#include "game/replay/replay_recorder.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_shop.h"
#include "main/commands.h"
#include "net/inprocess.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"
#include "platform/web.h"

namespace vekt::cli {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitTimeLimit = 3;

struct PlayOptions {
  uint64_t seed = 1;
  int roomSize = 10;
  std::string map = "Island";
  std::string mode = "FFA";
  bool local = false;
  std::string data;
  bool quiet = false;
  bool realtime = false;
  double timeLimit = 1800;  // simulated seconds
  double progressEvery = 10;
  bool replay = true;
};

std::filesystem::path DefaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "vekt";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "vekt";
  return "vekt-data";
}

// The local date and time for the replay's header and file name ("2026-12-25 17:40:02").
std::string WallClockStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string TextOf(const Ref<Text>& t) {
  return t ? t->text() : std::string();
}

// One run: the pieces, the simulated clock and the steps of the way.
class PlayRun {
 public:
  explicit PlayRun(PlayOptions o) : o_(std::move(o)) {}

  int Run() {
    std::filesystem::path data = o_.data.empty() ? DefaultDataDir() : std::filesystem::path(o_.data);
    std::error_code ec;
    std::filesystem::create_directories(data / "client", ec);
    if (ec) return Fail(fmt::format("cannot make the data directory {}: {}", data.string(), ec.message()));

    if (!o_.local) {
      backend::BackendOptions b;
      b.port = 0;
      b.db_url = "sqlite:" + (data / "backend.sqlite3").string();
      if (const char* content = std::getenv("VEKT_CONTENT_DIR")) b.content_dir = content;
      b.threads = 4;
      b.log_level = "warning";
      std::string error;
      backend_ = backend::BackendServer::Start(std::move(b), error);
      if (!backend_) return Fail("the backend did not start: " + error);
    }

    relay_ = std::make_unique<net::InProcessRelay>(
        net::RelaySettings{}, [this] { return clock_; },
        [](net::RelayLogLevel, const std::string& text) { spdlog::debug("relay: {}", text); });
    WorldOptions wo;
    wo.name = "player";
    wo.dataDir = data / "client";
    wo.seed = o_.seed;
    world_ = std::make_unique<World>(wo);
    World& w = *world_;
    World::Scope scope(w);
    NetworkSettings settings;
    net::InProcessRelay* relay = relay_.get();
    settings.transport = [relay] { return relay->CreateTransport(); };
    settings.clock = [this] { return clock_; };
    if (!SetUpGameClient(w, settings))
      spdlog::warn("the game settings could not be used; running on defaults");
    if (o_.replay) ReplayRecorder::Start(w, {data / "replays", o_.seed, WallClockStamp()});
    if (backend_) ApiManager::SetLINK(w, backend_->base_url());

    {
      World::Batch batch(w);
      GameObject& managers = w.CreateObject("AppManager");
      managers.AddComponent<AppManager>().UseAPI = !o_.local;
      managers.AddComponent<PlayerInfo>();
      managers.AddComponent<ApiManager>();
      managers.AddComponent<GameShop>();
      managers.AddComponent<DailyBonus>();
    }
    // Local mode: the profile on this device is read at start (the backend's sign-in does it otherwise).
    if (o_.local)
      if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->GetUserData();
    if (!w.LoadSceneNow("Lobby")) return Fail("the lobby scene did not load");

    if (int rc = SignIn(); rc != 0) return rc;
    if (int rc = QuickMatch(); rc != 0) return rc;
    if (int rc = PlayMatch(); rc != 0) return rc;
    return BackToLobby();
  }

 private:
  int Fail(const std::string& what) {
    spdlog::error("vekt play: {}", what);
    return kExitFailed;
  }

  // One frame: backend replies first (the simulated clock waits for them), then the World, then the
  // relay.
  void Step() {
    WebClient& web = WebClient::Of(*world_);
    if (web.inFlight() > 0) web.Wait(std::chrono::milliseconds(20));
    clock_ += dt_;
    simulated_ += dt_;
    world_->Step(dt_);
    relay_->Pump();
    if (o_.realtime) {
      paced_ +=
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(dt_));
      std::this_thread::sleep_until(paced_);
    }
  }

  // Steps until `done` or the simulated-time limit; false at the limit.
  bool StepUntil(const std::function<bool()>& done) {
    while (!done()) {
      if (simulated_ > o_.timeLimit) return false;
      Step();
      Watch();
    }
    return true;
  }

  int TimedOut(const std::string& step) {
    spdlog::error("vekt play: the simulated-time limit of {} s passed while {}", o_.timeLimit, step);
    return kExitTimeLimit;
  }

  bool WebIdle() { return WebClient::Of(*world_).inFlight() == 0; }

  int SignIn() {
    World& w = *world_;
    kz_LobbyUI* ui = w.FindObjectOfType<kz_LobbyUI>();
    kz_Lobby* lobby = w.FindObjectOfType<kz_Lobby>();
    NetworkService* net = NetworkService::Of(w);
    if (!ui || !lobby || !net) return Fail("the lobby scene has no lobby");
    // The first run asks for a name and proposes a guest name: take it, as a person's click does.
    if (!StepUntil([&] { return ui->currentWindow == "Login Page" || net->InLobby(); }))
      return TimedOut("waiting for the lobby");
    if (!net->InLobby()) {
      std::string name = ui->PlayerNameField ? ui->PlayerNameField->text() : std::string();
      if (name.empty()) name = "Pilot" + std::to_string(o_.seed % 1000);
      ui->EnterName(name);
    }
    if (!StepUntil([&] { return net->InLobby() && WebIdle(); })) return TimedOut("signing in");
    // The sign-in's follow-up requests (the daily reward, the profile) settle before the match.
    for (int i = 0; i < 10; ++i) Step();
    if (!StepUntil([&] { return WebIdle(); })) return TimedOut("signing in");
    PlayerInfo* info = AppManager::PlayerInfoInstance();
    coinsBefore_ = info ? info->PlayerOwnedBasicCurrency : 0;
    Say(fmt::format("signed in as {} ({} coins){}", net->NickName(), coinsBefore_,
                    o_.local ? ", local mode" : ""));
    return 0;
  }

  int QuickMatch() {
    World& w = *world_;
    kz_Lobby* lobby = w.FindObjectOfType<kz_Lobby>();
    kz_LobbyUI* ui = w.FindObjectOfType<kz_LobbyUI>();
    NetworkService* net = NetworkService::Of(w);
    lobby->maxPlayers = {o_.roomSize};
    ui->AutoMatch();
    if (!StepUntil(
            [&] { return w.activeScene() == o_.map || (net->InRoom() && w.activeScene() != "Lobby"); }))
      return TimedOut("looking for a match");
    if (w.activeScene() != o_.map)
      return Fail(fmt::format("the quick match loaded \"{}\", not \"{}\"", w.activeScene(), o_.map));
    NetRoom* room = net->CurrentRoom();
    if (!room) return Fail("the quick match left the room");
    const NetTable& props = room->CustomProperties();
    const std::string mode = props.Get<std::string>(PropertiesKeys::GameModeKey);
    if (!mode.empty() && mode != o_.mode)
      return Fail(fmt::format("the room plays {}, not {}", mode, o_.mode));
    pilot_ = std::make_unique<Autopilot>(w);
    Say(fmt::format("in room \"{}\" on {} ({}), {} places", room->Name(), o_.map, mode, room->MaxPlayers()));
    return 0;
  }

  int PlayMatch() {
    World& w = *world_;
    auto finished = [&] {
      kz_GameFinish* summary = w.FindObjectOfType<kz_GameFinish>(true);
      return summary && summary->shown();
    };
    if (!StepUntil(finished)) {
      Progress();
      return TimedOut("the match was running");
    }
    PrintEnd();
    return 0;
  }

  int BackToLobby() {
    World& w = *world_;
    NetworkService* net = NetworkService::Of(w);
    kz_GameFinish* summary = w.FindObjectOfType<kz_GameFinish>(true);
    pilot_.reset();
    summary->GoToLobby();  // the panel's lobby button
    if (!StepUntil([&] { return w.activeScene() == "Lobby" && net->InLobby(); }))
      return TimedOut("going back to the lobby");
    for (int i = 0; i < 10; ++i) Step();
    if (!StepUntil([&] { return WebIdle(); })) return TimedOut("going back to the lobby");
    PlayerInfo* info = AppManager::PlayerInfoInstance();
    const int coins = info ? info->PlayerOwnedBasicCurrency : 0;
    Say(fmt::format("back in the lobby: {} coins (+{})", coins, coins - coinsBefore_));
    fmt::print("coins: {}\n", coins);
    return 0;
  }

  // Per frame: the pilot, new kill-feed lines and the progress line.
  void Watch() {
    World& w = *world_;
    if (kz_KillFeed* feed = w.FindObjectOfType<kz_KillFeed>()) {
      const size_t received = feed->received();
      if (received < feedSeen_) feedSeen_ = 0;  // a new map's feed
      const auto& entries = feed->entries();
      size_t fresh = std::min(received - feedSeen_, entries.size());
      for (size_t i = entries.size() - fresh; i < entries.size(); ++i)
        fmt::print("kill: {}\n", feed->Line(entries[i]));
      feedSeen_ = received;
    }
    if (PlayerRank* rank = PlayerRank::instance(w); rank && placement_.empty()) {
      NetworkService* net = NetworkService::Of(w);
      for (const VektPlayerPtr& p : rank->Rank)
        if (p && net && p->Name == net->NickName())
          placement_ = TextOf(rank->PlayersRank).empty() ? std::to_string(rank->lastRank())
                                                         : TextOf(rank->PlayersRank);
    }
    if (pilot_ && simulated_ - lastProgress_ >= o_.progressEvery) {
      lastProgress_ = simulated_;
      Progress();
    }
  }

  void Progress() {
    if (o_.quiet) return;
    World& w = *world_;
    std::string zone = "zone -";
    if (auto status = ReadZoneStatus(w)) zone = FormatZoneStatus(*status);
    int alive = 0, all = 0;
    if (SafeDistanceMapper* registry = w.Instance<SafeDistanceMapper>())
      for (const VektPlayerPtr& p : registry->OthersActorsInScene) {
        ++all;
        alive += p && p->isAlive ? 1 : 0;
      }
    float health = 0;
    int kills = 0;
    if (kz_GameManager* manager = w.FindObjectOfType<kz_GameManager>()) {
      if (GameObject* local = manager->LocalPlayer.get())
        if (auto* h = local->GetComponentInChildren<kz_PlayerHealthManager>(true)) health = h->health;
    }
    if (NetworkService* net = NetworkService::Of(w))
      kills = net->LocalPlayer().CustomProperties().Get<int32_t>(PropertiesKeys::KillsKey);
    std::fprintf(stderr, "[t %6.0f s] %s | alive %d/%d | health %.0f | kills %d | %s\n", simulated_,
                 zone.c_str(), alive, all, health, kills, PhaseName());
  }

  const char* PhaseName() const {
    if (!pilot_) return "-";
    switch (pilot_->phase()) {
      case Autopilot::Phase::Waiting:
        return "waiting";
      case Autopilot::Phase::Airplane:
        return "airplane";
      case Autopilot::Phase::Falling:
        return "falling";
      case Autopilot::Phase::Ground:
        return "ground";
      case Autopilot::Phase::Dead:
        return "dead";
    }
    return "-";
  }

  void PrintEnd() {
    World& w = *world_;
    Progress();
    if (kz_UIReferences* hud = w.Instance<kz_UIReferences>()) {
      fmt::print("{}\n", TextOf(hud->FinalTitleText));
      fmt::print("{}\n", TextOf(hud->FinalWinnerText));
    }
    NetworkService* net = NetworkService::Of(w);
    kz_GameManager* manager = w.FindObjectOfType<kz_GameManager>();
    std::string place = placement_;
    int all = 0;
    if (SafeDistanceMapper* registry = w.Instance<SafeDistanceMapper>())
      all = static_cast<int>(registry->OthersActorsInScene.size());
    // Not among the dead: alive at the end, first when the match names the local player its winner.
    if (place.empty())
      place = (manager && manager->isLocalPlayerWinner()) ? fmt::format("1/{}", all)
                                                          : fmt::format("alive at the end/{}", all);
    fmt::print("placement: {} ({})\n", place, net ? net->NickName() : "");
    if (kz_GameFinish* s = w.FindObjectOfType<kz_GameFinish>(true))
      for (const Ref<Text>* t :
           {&s->PlayerNameText, &s->KillsText, &s->DeathsText, &s->ScoreText, &s->KDRText, &s->TimePlayedText,
            &s->WinScoreText, &s->HeadshotsText, &s->TotalScoreText, &s->CoinsText, &s->LevelText})
        if (*t) fmt::print("summary: {}\n", Flat((*t)->text()));
    if (ReplayRecorder* recorder = ReplayRecorder::Of(w)) {
      if (!recorder->lastReplay().empty()) fmt::print("replay: {}\n", recorder->lastReplay().string());
      if (!recorder->lastPage().empty()) fmt::print("replay page: {}\n", recorder->lastPage().string());
      if (!recorder->lastReport().empty()) fmt::print("match report: {}\n", recorder->lastReport().string());
    }
    std::fflush(stdout);
  }

  static std::string Flat(std::string s) {
    for (char& c : s)
      if (c == '\n') c = ' ';
    return s;
  }

  void Say(const std::string& line) {
    if (!o_.quiet) fmt::print("{}\n", line);
  }

  PlayOptions o_;
  std::unique_ptr<backend::BackendServer> backend_;
  std::unique_ptr<net::InProcessRelay> relay_;
  std::unique_ptr<World> world_;
  std::unique_ptr<Autopilot> pilot_;
  double clock_ = 1000.0;
  double simulated_ = 0;
  double lastProgress_ = 0;
  float dt_ = 1.0f / 30.0f;
  std::chrono::steady_clock::time_point paced_ = std::chrono::steady_clock::now();
  size_t feedSeen_ = 0;
  std::string placement_;
  int coinsBefore_ = 0;
};

}  // namespace

void AddPlayCommand(CLI::App& app) {
  auto o = std::make_shared<PlayOptions>();
  CLI::App* play = app.add_subcommand("play", "Play a whole match: lobby, battle royale with bots, summary");
  play->add_option("--seed", o->seed, "Seed of the run (the same seed plays the same match)");
  play->add_option("--room-size", o->roomSize, "Places in the room, players and bots")
      ->check(CLI::Range(2, 20));
  play->add_option("--map", o->map, "The map the quick match must load");
  play->add_option("--mode", o->mode, "The game mode (FFA: battle royale)")->check(CLI::IsMember({"FFA"}));
  play->add_flag("--local", o->local, "Local mode: no backend, the profile stays on this device");
  play->add_option("--data", o->data, "Data directory (default: $XDG_DATA_HOME/vekt or ~/.local/share/vekt)");
  play->add_flag("--quiet", o->quiet, "Only the kill feed, the banner, the placement and the summary");
  play->add_flag("--realtime", o->realtime,
                 "Keep the wall clock's pace instead of stepping as fast as possible");
  play->add_option("--time-limit", o->timeLimit, "Simulated seconds before giving up (exit 3)");
  play->add_option("--progress-every", o->progressEvery, "Simulated seconds between progress lines");
  play->add_flag("!--no-replay", o->replay, "Record no replay of the match");
  play->callback([o] {
    int rc = PlayRun(*o).Run();
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace vekt::cli
