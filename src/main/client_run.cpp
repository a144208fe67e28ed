// The client loop of `vekt play` and `vekt join` (client_run.h).
#include "main/client_run.h"

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/bots/autopilot.h"
#include "game/combat/health_manager.h"
#include "game/combat/kill_feed.h"
#include "game/lobby/lobby.h"
#include "game/match/game_data.h"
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
#include "platform/engine.h"
#include "platform/ui.h"
#include "platform/web.h"

namespace vekt::cli {

// The parser writes straight into o, so o must outlive the parsing; an option that is not given
// leaves its field at the default it already had.
void AddClientOptions(CLI::App& c, ClientOptions& o) {
  c.add_option("--seed", o.seed, "Seed of the run (the same seed plays the same match)");
  c.add_option("--room-size", o.roomSize, "Places in a room this client creates, players and bots")
      ->check(CLI::Range(2, 20));
  c.add_option("--map", o.map, "The map the match must load (default: the mode's map)");
  c.add_option("--mode", o.mode,
               "The game mode (FFA: battle royale, TDM: team death match, ELIM: elimination)")
      ->check(CLI::IsMember({"FFA", "TDM", "ELIM"}));
  c.add_option("--name", o.name, "The player's name (default: the remembered one, else a guest name)");
  c.add_option("--match-time", o.matchTime,
               "Seconds a match in a room this client creates lasts at most (default: the lobby draws one)")
      ->check(CLI::Range(30, 3600));
  c.add_flag("--quiet", o.quiet, "Only the kill feed, the banner, the placement and the summary");
  c.add_option("--time-limit", o.timeLimit, "Seconds of game time before giving up (exit 3)")
      ->check(CLI::PositiveNumber);
  c.add_option("--progress-every", o.progressEvery, "Seconds of game time between progress lines")
      ->check(CLI::PositiveNumber);
  // The leading "!" makes this a negative flag: giving --no-replay sets o.replay to false.
  c.add_flag("!--no-replay", o.replay, "Record no replay of the match");
}

// Takes the first variable that is set and not empty, XDG_DATA_HOME before HOME. With neither, the
// result is a relative path, so the data lands under the working directory.
std::filesystem::path DefaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "vekt";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "vekt";
  return "vekt-data";
}

namespace {

// The local date and time for a replay's header and file name ("2026-12-25 17:40:02").
std::string WallClockStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  // The stamp is 19 characters and a terminator, which fits the buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string TextOf(const Ref<Text>& t) {
  return t ? t->text() : std::string();
}

// Turns line breaks into spaces, so that a summary text stays on one output line.
std::string Flat(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// One run: the World, the autopilot, the clock and the steps of the way.
class ClientRun {
 public:
  // The options are kept by reference and must outlive the run, while the setup is moved in. map_
  // may start empty; QuickMatch or CreateTeamRoom then fills it.
  ClientRun(const ClientOptions& o, ClientSetup s) : o_(o), s_(std::move(s)), map_(o.map) {}

  // Builds the World and then takes four stages in order: sign in, find a match, play it, return
  // to the lobby. The first nonzero exit code ends the run. world_ is left alive on return,
  // because ReportDelivery still reads from it.
  int Run() {
    std::error_code ec;
    // With an error code passed in, a failure is reported through ec instead of thrown; a
    // directory that already exists is no error.
    std::filesystem::create_directories(s_.dataDir, ec);
    if (ec)
      return Fail(fmt::format("cannot make the data directory {}: {}", s_.dataDir.string(), ec.message()));
    WorldOptions wo;
    wo.name = "player";
    wo.dataDir = s_.dataDir;
    wo.seed = o_.seed;
    world_ = std::make_unique<World>(wo);
    World& w = *world_;
    World::Scope scope(w);
    // A failure here is only a warning, and the run goes on.
    if (!SetUpGameClient(w, s_.network))
      spdlog::warn("the game settings could not be used; running on defaults");
    if (o_.replay)
      ReplayRecorder::Start(
          w, {s_.replayDir.empty() ? s_.dataDir / "replays" : s_.replayDir, o_.seed, WallClockStamp()});
    if (s_.socialTokens) PlatformServices::Of(w).socialTokens = s_.socialTokens;
    const bool local = s_.backendUrl.empty();
    if (!local && !ApiManager::SetLINK(w, s_.backendUrl))
      return Fail("the backend URL " + s_.backendUrl + " is not an http or https URL");
    {
      // The inner block closes the batch before PlayerInfo is looked up below.
      World::Batch batch(w);
      GameObject& managers = w.CreateObject("AppManager");
      managers.AddComponent<AppManager>().UseAPI = !local;
      managers.AddComponent<PlayerInfo>();
      managers.AddComponent<ApiManager>();
      managers.AddComponent<GameShop>();
      managers.AddComponent<DailyBonus>();
    }
    // Local mode: the profile on this device is read at start (the backend's sign-in does it otherwise).
    if (local)
      if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->GetUserData();
    if (!w.LoadSceneNow("Lobby")) return Fail("the lobby scene did not load");
    // Pacing starts only after the loading. Otherwise the first frames would run without sleeping
    // to catch up with the time the setup took.
    paced_ = std::chrono::steady_clock::now();

    if (int rc = SignIn(); rc != 0) return rc;
    if (int rc = QuickMatch(); rc != 0) return rc;
    if (int rc = PlayMatch(); rc != 0) return rc;
    return BackToLobby();
  }

  // The reliable messages lost on the way, whatever the run's end (a soak adds them up).
  void ReportDelivery() {
    // There is no World when the run failed at the data directory.
    if (!world_) return;
    if (NetworkService* net = NetworkService::Of(*world_)) {
      fmt::print("reliable-delivery errors: {}\n", net->ReliableDeliveryErrors());
      std::fflush(stdout);
    }
  }

 private:
  int Fail(const std::string& what) {
    spdlog::error("vekt {}: {}", s_.command, what);
    return kExitFailed;
  }

  // One frame: the backend replies first when the game clock waits for them, then the World, then
  // what the command does after it; at the wall clock's pace when paced.
  void Step() {
    WebClient& web = WebClient::Of(*world_);
    if (s_.waitForBackend && web.inFlight() > 0) web.Wait(std::chrono::milliseconds(20));
    simulated_ += dt_;
    world_->Step(dt_);
    if (s_.afterStep) s_.afterStep(dt_);
    if (s_.paced) {
      // The next deadline is counted from the last one, not from the present, so a late frame is
      // made up by the following ones. With dt_ at 1/30 s and a rate of 2, a frame gets about 16.7
      // ms. The rate must be above zero.
      paced_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(dt_ / s_.rate));
      std::this_thread::sleep_until(paced_);
    }
  }

  // Steps until `done`: 0 then, the time-limit code at the limit, the failure code when the relay
  // connection is lost (`step` names what was going on).
  int StepUntil(const std::function<bool()>& done, const std::string& step) {
    // The condition is tested before each frame, so one that already holds costs no step. The time
    // limit applies to the game time of the whole run, not to this wait alone.
    NetworkService* net = NetworkService::Of(*world_);
    while (!done()) {
      if (simulated_ > o_.timeLimit) {
        spdlog::error("vekt {}: the time limit of {} s passed while {}", s_.command, o_.timeLimit, step);
        return kExitTimeLimit;
      }
      Step();
      Watch();
      // Being disconnected is not enough to fail: without a cause, or after a disconnect the
      // client asked for itself, the wait goes on.
      if (net && net->State() == ClientState::Disconnected &&
          net->LastDisconnectCause() != DisconnectCause::None &&
          net->LastDisconnectCause() != DisconnectCause::ClientRequest)
        return Fail(fmt::format("lost the relay ({}) while {}",
                                DisconnectCauseName(net->LastDisconnectCause()), step));
    }
    return 0;
  }

  bool WebIdle() { return WebClient::Of(*world_).inFlight() == 0; }

  // A few frames for the follow-up requests of a sign-in (the daily reward, the profile), then until
  // none is in flight.
  int Settle(const std::string& step) {
    // These ten frames, a third of a second of game time, go through Step directly, so neither
    // Watch nor the time limit runs in them. Testing WebIdle at once could succeed before the
    // follow-up requests have been sent.
    for (int i = 0; i < 10; ++i) Step();
    return StepUntil([&] { return WebIdle(); }, step);
  }

  // Brings the client into the lobby with no backend request open, in at most two attempts, and
  // notes the coins the player starts with.
  int SignIn() {
    World& w = *world_;
    kz_LobbyUI* ui = w.FindObjectOfType<kz_LobbyUI>();
    kz_Lobby* lobby = w.FindObjectOfType<kz_Lobby>();
    NetworkService* net = NetworkService::Of(w);
    if (!ui || !lobby || !net) return Fail("the lobby scene has no lobby");
    // A failing backend request (a stored token the backend refuses, say) signs out: the lobby shows
    // the login page again, and a person confirms the name once more, which logs in without a token.
    for (int attempt = 1;; ++attempt) {
      // Without a remembered name the lobby proposes a guest name: take it (or the given one), as a
      // person's click does.
      if (int rc = StepUntil([&] { return ui->currentWindow == "Login Page" || net->InLobby(); },
                             "waiting for the lobby"))
        return rc;
      // A client that is already in the lobby skips the name entry.
      if (!net->InLobby()) {
        // A given name wins over the one the lobby proposes. If both are empty the seed makes one:
        // 12345 gives "Pilot345".
        std::string name = o_.name.empty() && ui->PlayerNameField ? ui->PlayerNameField->text() : o_.name;
        if (name.empty()) name = "Pilot" + std::to_string(o_.seed % 1000);
        // rememberMe tells whether the name was accepted: if it is still false after this call,
        // the name was refused.
        ui->EnterName(name);
        if (!lobby->rememberMe)
          return Fail("the name \"" + name + "\" was not taken (a team's name, or a \"[\" or \"{\" in it)");
      }
      bool signedOut = false;
      if (int rc = StepUntil(
              [&] {
                // The wait ends both on success and on a sign-out, so the outer variable records
                // which of the two it was.
                signedOut = !lobby->rememberMe;
                return signedOut || (net->InLobby() && WebIdle());
              },
              "signing in"))
        return rc;
      if (!signedOut)
        if (int rc = Settle("signing in")) return rc;
      // rememberMe is read again because a follow-up request during Settle can sign the player out
      // too, after signedOut was last set.
      if (!signedOut && lobby->rememberMe) break;
      if (attempt == 2)
        return Fail(
            "the backend sign-in failed (the log says why)" +
            (s_.backendUrl.empty() ? std::string() : "; is the backend at " + s_.backendUrl + " running?"));
      Say("signed out by the backend (the log says why); signing in again");
    }
    PlayerInfo* info = AppManager::PlayerInfoInstance();
    // Kept so that BackToLobby can show what the match earned.
    coinsBefore_ = info ? info->PlayerOwnedBasicCurrency : 0;
    Say(fmt::format("signed in as {} ({} coins){}", net->NickName(), coinsBefore_,
                    AppManager::BackendMode() ? "" : ", local mode"));
    return 0;
  }

  // Gets the client into a running match: sets the lobby up from the options, joins or creates a
  // room, waits for the map, and checks that map and mode are the wanted ones before the autopilot
  // is created.
  int QuickMatch() {
    World& w = *world_;
    kz_Lobby* lobby = w.FindObjectOfType<kz_Lobby>();
    kz_LobbyUI* ui = w.FindObjectOfType<kz_LobbyUI>();
    NetworkService* net = NetworkService::Of(w);
    lobby->maxPlayers = {o_.roomSize};
    // Zero or less leaves the lobby's own list of times in place.
    if (o_.matchTime > 0) lobby->RoomTime = {o_.matchTime};
    lobby->WaitForPlayersInRoom = o_.players;
    lobby->WaitForPlayersSeconds = static_cast<float>(o_.wait);
    // FFA goes through the lobby's automatic match, with "Island" as the default map. The other
    // modes create a room of their own, and CreateTeamRoom chooses the map.
    if (o_.mode == "FFA") {
      if (map_.empty()) map_ = "Island";
      ui->AutoMatch();
    } else if (int rc = CreateTeamRoom(*lobby); rc != 0) {
      return rc;
    }
    int waiting = 0;  // players last reported while the room waits
    if (int rc = StepUntil(
            [&] {
              // The condition also reports: it prints a line when the player count differs from
              // the last one shown. waiting starts at 0, so the first count is shown too; with
              // --players at 1 or less nothing is printed.
              if (NetRoom* room = net->InRoom() ? net->CurrentRoom() : nullptr;
                  room && o_.players > 1 && w.activeScene() == "Lobby" && room->PlayerCount() != waiting) {
                waiting = room->PlayerCount();
                Say(fmt::format("waiting in room \"{}\": {}/{} players{}", room->Name(), waiting, o_.players,
                                net->IsMasterClient() ? " (master)" : ""));
              }
              // Any other scene than the lobby ends the wait once in a room. A wrong map then
              // fails at the check below at once, instead of running on to the time limit.
              return w.activeScene() == map_ || (net->InRoom() && w.activeScene() != "Lobby");
            },
            "looking for a match"))
      return rc;
    if (w.activeScene() != map_)
      return Fail(fmt::format("the quick match loaded \"{}\", not \"{}\"", w.activeScene(), map_));
    NetRoom* room = net->CurrentRoom();
    if (!room) return Fail("the quick match left the room");
    const std::string mode = room->CustomProperties().Get<std::string>(PropertiesKeys::GameModeKey);
    // A room that states no mode is accepted; only a different one fails.
    if (!mode.empty() && mode != o_.mode)
      return Fail(fmt::format("the room plays {}, not {}", mode, o_.mode));
    // Watch prints progress lines only while pilot_ exists, so they begin here and not in the
    // lobby.
    pilot_ = std::make_unique<Autopilot>(w);
    Say(fmt::format("in room \"{}\" on {} ({}), {} places, {} player{}{}", room->Name(), map_, mode,
                    room->MaxPlayers(), room->PlayerCount(), room->PlayerCount() == 1 ? "" : "s",
                    net->IsMasterClient() ? ", master" : ""));
    return 0;
  }

  // The team modes: a room of the create-room screen on the first map whose first mode is the mode,
  // with the mode's first goal.
  int CreateTeamRoom(kz_Lobby& lobby) {
    // Selects map, mode and goal by index in the lobby's fields, then creates the room. The
    // indexes start at -1, so a search that finds nothing can be told from a hit at 0.
    const auto& scenes = kz_GameData::Of(*world_).AllScenes;
    const auto mode = EnumFromName<GameMode>(o_.mode);
    lobby.CurrentScene = -1;
    // Only the first mode of a map counts: a map that lists ELIM second is not chosen for ELIM,
    // even when --map names it. Without --map the first match in the list wins.
    for (size_t i = 0; i < scenes.size(); ++i)
      if (!scenes[i].PlayebleModes.empty() && scenes[i].PlayebleModes.front() == mode &&
          (map_.empty() || scenes[i].RealSceneName == map_)) {
        lobby.CurrentScene = static_cast<int32_t>(i);
        break;
      }
    if (lobby.CurrentScene < 0) return Fail(fmt::format("no map plays {}", o_.mode));
    map_ = scenes[static_cast<size_t>(lobby.CurrentScene)].RealSceneName;
    lobby.CurrentGameMode = -1;
    for (size_t i = 0; i < lobby.GameModes.size(); ++i)
      if (lobby.GameModes[i].gameMode == mode) lobby.CurrentGameMode = static_cast<int32_t>(i);
    if (lobby.CurrentGameMode < 0) return Fail(fmt::format("the mode {} is not enabled", o_.mode));
    lobby.CurrentGameGoal = 0;
    lobby.players = 0;
    // A host name that is already set is kept; otherwise mode and seed make one, such as "vekt TDM
    // 7".
    if (lobby.hostName.empty()) lobby.hostName = fmt::format("vekt {} {}", o_.mode, o_.seed);
    // Called last, once the selections above are in place.
    lobby.CreateRoom();
    return 0;
  }

  // Steps frames until the summary panel is shown, then prints the results. Kill lines and
  // progress come from Watch, which StepUntil calls after each frame.
  int PlayMatch() {
    World& w = *world_;
    auto finished = [&] {
      kz_GameFinish* summary = w.FindObjectOfType<kz_GameFinish>(true);
      return summary && summary->shown();
    };
    if (int rc = StepUntil(finished, "the match was running")) {
      // A run that breaks off still shows its last known state.
      Progress();
      return rc;
    }
    PrintEnd();
    return 0;
  }

  int BackToLobby() {
    World& w = *world_;
    NetworkService* net = NetworkService::Of(w);
    // Used below without a null check: PlayMatch has returned 0 only after finding this panel
    // shown, and no frame has run since. This method must therefore follow a successful PlayMatch.
    kz_GameFinish* summary = w.FindObjectOfType<kz_GameFinish>(true);
    // Dropping the autopilot before the match is left also ends the progress lines.
    pilot_.reset();
    summary->GoToLobby();  // the panel's lobby button
    if (int rc = StepUntil([&] { return w.activeScene() == "Lobby" && net->InLobby(); },
                           "going back to the lobby"))
      return rc;
    if (int rc = Settle("going back to the lobby")) return rc;
    PlayerInfo* info = AppManager::PlayerInfoInstance();
    const int coins = info ? info->PlayerOwnedBasicCurrency : 0;
    Say(fmt::format("back in the lobby: {} coins (+{})", coins, coins - coinsBefore_));
    // Printed directly and not through Say, so the coins appear even with --quiet.
    fmt::print("coins: {}\n", coins);
    std::fflush(stdout);
    return 0;
  }

  // Per frame: new kill-feed lines, the placement once known, the progress line.
  void Watch() {
    World& w = *world_;
    if (kz_KillFeed* feed = w.FindObjectOfType<kz_KillFeed>()) {
      const size_t received = feed->received();
      // A count below the one remembered means the feed has started anew. Without the reset the
      // unsigned subtraction below would wrap to a huge number and old entries would be printed
      // again.
      if (received < feedSeen_) feedSeen_ = 0;  // a new map's feed
      const auto& entries = feed->entries();
      // More lines may have arrived than the feed still holds. With 5 seen, 9 received and 3
      // entries kept, fresh is min(4, 3) = 3: the last three are printed and one is skipped.
      size_t fresh = std::min(received - feedSeen_, entries.size());
      for (size_t i = entries.size() - fresh; i < entries.size(); ++i)
        fmt::print("kill: {}\n", feed->Line(entries[i]));
      feedSeen_ = received;
    }
    // The search runs each frame until the local player's name is in the list; the placement is
    // then kept and not looked up again. The text on screen is preferred, with the plain rank used
    // when that text is empty.
    if (PlayerRank* rank = PlayerRank::instance(w); rank && placement_.empty()) {
      NetworkService* net = NetworkService::Of(w);
      for (const VektPlayerPtr& p : rank->Rank)
        if (p && net && p->Name == net->NickName())
          placement_ = TextOf(rank->PlayersRank).empty() ? std::to_string(rank->lastRank())
                                                         : TextOf(rank->PlayersRank);
    }
    // A lost connection and the coming back, as the player is told.
    if (NetworkService* net = NetworkService::Of(w); net && net->Reconnection() != reconnection_) {
      // Remembering the state means each change is told once, not on every frame. A return to None
      // is recorded silently.
      reconnection_ = net->Reconnection();
      if (reconnection_ != ReconnectStatus::None)
        Say("network: " + std::string(ReconnectStatusText(reconnection_)));
    }
    // The interval is in game time, which has also been running in the lobby, so the first line
    // can come as soon as the autopilot exists.
    if (pilot_ && simulated_ - lastProgress_ >= o_.progressEvery) {
      lastProgress_ = simulated_;
      Progress();
    }
  }

  // The other participants (distinct names; the zone's registry holds the local player too) and how
  // many of them are alive.
  std::pair<int, int> Others() const {
    // Sets count a name once even when several entries carry it, and such a name is alive if at
    // least one of its entries is.
    std::set<std::string> all, alive;
    NetworkService* net = NetworkService::Of(*world_);
    const std::string self = net ? net->NickName() : std::string();
    if (SafeDistanceMapper* registry = world_->Instance<SafeDistanceMapper>())
      for (const VektPlayerPtr& p : registry->OthersActorsInScene)
        if (p && p->Name != self) {
          all.insert(p->Name);
          if (p->isAlive) alive.insert(p->Name);
        }
    return {static_cast<int>(all.size()), static_cast<int>(alive.size())};
  }

  // The local player's health; 0 without a player object (dead, or not out of the airplane yet).
  float LocalHealth() const {
    if (kz_GameManager* manager = world_->FindObjectOfType<kz_GameManager>())
      if (GameObject* local = manager->LocalPlayer.get())
        if (auto* h = local->GetComponentInChildren<kz_PlayerHealthManager>(true)) return h->health;
    return 0;
  }

  void Progress() {
    if (o_.quiet) return;
    World& w = *world_;
    // Each part of the line starts with a placeholder, so a missing zone or an uninitialised timer
    // shows "-" or nothing changed instead of stopping the line.
    std::string zone = "zone -";
    if (auto status = ReadZoneStatus(w)) zone = FormatZoneStatus(*status);
    const auto [all, alive] = Others();
    int kills = 0;
    if (NetworkService* net = NetworkService::Of(w))
      kills = net->LocalPlayer().CustomProperties().Get<int32_t>(PropertiesKeys::KillsKey);
    std::string clock = "-";
    if (kz_MatchTimeManager* timer = w.FindObjectOfType<kz_MatchTimeManager>(); timer && timer->Initialized())
      clock = kz_MatchTimeManager::FormatClock(timer->CurrentTime);
    const bool away =
        NetworkService::Of(w) && NetworkService::Of(w)->Reconnection() == ReconnectStatus::Reconnecting;
    // Progress goes to stderr while results go to stdout, so a caller can read the results without
    // these lines.
    std::fprintf(stderr, "[t %6.0f s] %s | alive %d/%d | health %.0f | kills %d | clock %s | %s%s\n",
                 simulated_, zone.c_str(), alive, all, LocalHealth(), kills, clock.c_str(), PhaseName(),
                 away ? " | reconnecting\u2026" : "");
  }

  const char* PhaseName() const {
    if (!pilot_) return "-";
    // With no default case, a compiler can warn when a new phase is not handled; the return after
    // the switch covers such a value at run time.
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

  // Prints the results while the match scene is still loaded, since score, placement and summary
  // are read from its objects and from the room. It has to run before BackToLobby leaves them.
  void PrintEnd() {
    World& w = *world_;
    Progress();
    if (kz_UIReferences* hud = w.Instance<kz_UIReferences>()) {
      fmt::print("{}\n", TextOf(hud->FinalTitleText));
      fmt::print("{}\n", TextOf(hud->FinalWinnerText));
    }
    NetworkService* net = NetworkService::Of(w);
    std::string place = placement_;
    // Not in the placement list: first when nobody else is alive at the end, else alive with them;
    // dead at the very end, right behind those still alive.
    if (place.empty()) {
      const auto [others, alive] = Others();
      // With four others of whom two are alive, a dead player gets 3/5. A living player gets 1/5
      // when no other is alive, and "alive at the end/5" when some are.
      if (LocalHealth() <= 0)
        place = fmt::format("{}/{}", alive + 1, others + 1);
      else
        place = alive == 0 ? fmt::format("1/{}", others + 1) : fmt::format("alive at the end/{}", others + 1);
    }
    // Team modes print the two scores in place of the placement worked out above.
    if (o_.mode != "FFA") {
      kz_GameManager* manager = w.FindObjectOfType<kz_GameManager>();
      const NetRoom* room = net ? net->CurrentRoom() : nullptr;
      const auto score = [&](const char* key) {
        // After the room is left, or for a key that is not set, the score reads 0.
        return room ? room->CustomProperties().Get<int32_t>(key, 0) : 0;
      };
      const kz_GameData& data = kz_GameData::Of(w);
      fmt::print("teams: {} {} : {} {} ({} in {})\n", data.Team1Name, score(PropertiesKeys::Team1Score),
                 score(PropertiesKeys::Team2Score), data.Team2Name, net ? net->NickName() : "",
                 manager ? (manager->LocalPlayerTeam == Team::Team2 ? data.Team2Name : data.Team1Name) : "-");
    } else {
      fmt::print("placement: {} ({})\n", place, net ? net->NickName() : "");
    }
    // The lines follow the order of this list, and text fields that are not set are skipped.
    if (kz_GameFinish* s = w.FindObjectOfType<kz_GameFinish>(true))
      for (const Ref<Text>* t :
           {&s->PlayerNameText, &s->KillsText, &s->DeathsText, &s->ScoreText, &s->KDRText, &s->TimePlayedText,
            &s->WinScoreText, &s->HeadshotsText, &s->TotalScoreText, &s->CoinsText, &s->LevelText})
        if (*t) fmt::print("summary: {}\n", Flat((*t)->text()));
    if (ReplayRecorder* recorder = ReplayRecorder::Of(w)) {
      // An empty path means there is nothing to name, so its line is left out.
      if (!recorder->lastReplay().empty()) fmt::print("replay: {}\n", recorder->lastReplay().string());
      if (!recorder->lastPage().empty()) fmt::print("replay page: {}\n", recorder->lastPage().string());
      if (!recorder->lastReport().empty()) fmt::print("match report: {}\n", recorder->lastReport().string());
    }
    std::fflush(stdout);
  }

  // For lines that --quiet may drop; results that must appear are printed directly. The flush lets
  // a program reading a pipe see each line at once.
  void Say(const std::string& line) {
    if (o_.quiet) return;
    fmt::print("{}\n", line);
    std::fflush(stdout);
  }

  const ClientOptions& o_;
  ClientSetup s_;
  std::string map_;  // the map the match loads: the option, else the mode's
  std::unique_ptr<World> world_;
  // Declared after world_ and so destroyed before it, which matters because the autopilot was
  // built on that World.
  std::unique_ptr<Autopilot> pilot_;
  // Game seconds since the run began, the lobby included; both the time limit and the progress
  // interval are measured against it.
  double simulated_ = 0;
  double lastProgress_ = 0;
  ReconnectStatus reconnection_ = ReconnectStatus::None;
  // Fixed frame length of 30 frames per game second; the pace changes only how long a frame takes
  // on the wall clock.
  float dt_ = 1.0f / 30.0f;
  std::chrono::steady_clock::time_point paced_;
  size_t feedSeen_ = 0;
  // Empty until Watch finds the local player in the ranking; PrintEnd works out a place if it is
  // still empty.
  std::string placement_;
  int coinsBefore_ = 0;
};

}  // namespace

int RunClient(const ClientOptions& options, ClientSetup setup) {
  ClientRun run(options, std::move(setup));
  const int rc = run.Run();
  // Called whatever the exit code is, and while run still owns the World whose counters it reads.
  run.ReportDelivery();
  return rc;
}

}  // namespace vekt::cli
