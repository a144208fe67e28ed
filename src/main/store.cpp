// `vekt store`: the stores from the terminal, on the profile `vekt play` uses. By default the backend
// runs in this process on the data directory's database (as `vekt play` does); `--local` keeps the
// profile on this device; `--backend URL` signs in to a backend elsewhere. The purchases go through
// the lobby's store screens, headless, with the clicks a player makes.
//
//   vekt store                       list characters, guns, attachments and camos
//   vekt store buy Legion --month    a one-month subscription (coins); without --month: for good (VP)
//   vekt store buy "M4/Red Dot"      an attachment or camo of a gun: gun/item
//   vekt store select Legion         select a character, equip a gun, fit an attachment or camo
//
// Exit codes: 0 done, 1 a failure on the way (named on stderr), 4 the store refused (not enough
// coins or VP, not owned, no such item: the store's own text on stdout).
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "backend.h"
#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/app/pref_keys.h"
#include "game/match/match_setup.h"
#include "game/store/game_shop.h"
#include "game/store/store_terminal.h"
#include "main/client_run.h"
#include "main/commands.h"
#include "platform/engine.h"
#include "platform/prefs.h"
#include "platform/web.h"

namespace vekt::cli {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitRefused = 4;

struct StoreOptions {
  std::string action = "list";
  std::string item;
  bool month = false;
  bool local = false;
  std::string backendUrl;
  std::string data;
  std::string name;
};

class StoreRun {
 public:
  explicit StoreRun(StoreOptions o) : o_(std::move(o)) {}

  int Run() {
    const std::filesystem::path data = o_.data.empty() ? DefaultDataDir() : std::filesystem::path(o_.data);
    std::error_code ec;
    std::filesystem::create_directories(data / "client", ec);
    if (ec) return Fail(fmt::format("cannot make the data directory {}: {}", data.string(), ec.message()));
    std::string link = o_.backendUrl;
    if (!o_.local && link.empty()) {
      backend::BackendOptions b;
      b.port = 0;
      b.db_url = "sqlite:" + (data / "backend.sqlite3").string();
      if (const char* content = std::getenv("VEKT_CONTENT_DIR")) b.content_dir = content;
      b.threads = 4;
      b.log_level = "warning";
      std::string error;
      backend_ = backend::BackendServer::Start(std::move(b), error);
      if (!backend_) return Fail("the backend did not start: " + error);
      link = backend_->base_url();
    }

    WorldOptions wo;
    wo.name = "store";
    wo.dataDir = data / "client";
    world_ = std::make_unique<World>(wo);
    World& w = *world_;
    World::Scope scope(w);
    if (!SetUpGameClient(w)) spdlog::warn("the game settings could not be used; running on defaults");
    if (!link.empty() && !ApiManager::SetLINK(w, link))
      return Fail("the backend URL cannot be used: " + link);
    {
      World::Batch batch(w);
      GameObject& managers = w.CreateObject("AppManager");
      managers.AddComponent<AppManager>().UseAPI = !o_.local;
      managers.AddComponent<PlayerInfo>();
      managers.AddComponent<ApiManager>();
      managers.AddComponent<GameShop>();
    }
    if (int rc = SignIn(); rc != 0) return rc;
    StoreTerminal terminal(w);
    if (!terminal.ready()) return Fail("the store screens could not be built (see the log)");
    Settle();

    int rc = 0;
    if (o_.action == "list") {
      for (const std::string& line : terminal.List()) fmt::print("{}\n", line);
    } else {
      const std::string said =
          o_.action == "buy" ? terminal.Buy(o_.item, o_.month) : terminal.Select(o_.item);
      fmt::print("{}\n", said);
      const bool done = said.rfind("bought ", 0) == 0 || said.rfind("selected ", 0) == 0 ||
                        said.rfind("equipped ", 0) == 0 || said.rfind("fitted ", 0) == 0;
      rc = done ? 0 : kExitRefused;
    }
    // The uploads the purchase started are answered before the program ends.
    if (!Settle()) return Fail("the backend did not answer in time");
    if (PlayerInfo* info = AppManager::PlayerInfoInstance(); info && AppManager::BackendMode() && signedOut())
      return Fail("the backend refused the change; nothing after the sign-in was kept");
    return rc;
  }

 private:
  int Fail(const std::string& what) {
    spdlog::error("vekt store: {}", what);
    return kExitFailed;
  }

  bool signedOut() { return world_->prefs().GetString(pref_keys::kAuthToken).empty(); }

  // Steps until no request is in flight (at most 30 s of waiting).
  bool Settle() {
    WebClient& web = WebClient::Of(*world_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int quiet = 0; quiet < 3;) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (web.inFlight() > 0) {
        web.Wait(std::chrono::milliseconds(20));
        quiet = 0;
      } else {
        ++quiet;
      }
      world_->Step(1.0f / 30.0f);
    }
    return true;
  }

  int SignIn() {
    World& w = *world_;
    PlayerInfo* info = AppManager::PlayerInfoInstance();
    if (o_.local) {
      info->GetUserData();
      return info->PlayerInformation ? 0 : Fail("the local profile could not be read (see the log)");
    }
    // The device signs in as the lobby does on first contact: its remembered name, else a guest.
    std::string name = o_.name.empty() ? w.prefs().GetString(pref_keys::kUserName) : o_.name;
    if (name.empty()) name = "Guest";
    info->PlayerName = name;
    AppManager::ApiManagerIns()->UserLogin(name, "", "", false);
    if (!Settle()) return Fail("the backend did not answer the sign-in in time");
    if (signedOut() || !info->PlayerInformation) return Fail("the sign-in failed (see the log)");
    return 0;
  }

  StoreOptions o_;
  std::unique_ptr<backend::BackendServer> backend_;
  std::unique_ptr<World> world_;
};

}  // namespace

void AddStoreCommand(CLI::App& app) {
  auto o = std::make_shared<StoreOptions>();
  CLI::App* store =
      app.add_subcommand("store", "The stores: list, buy or select characters, guns, attachments, camos");
  store->add_option("action", o->action, "list, buy or select")
      ->check(CLI::IsMember({"list", "buy", "select"}));
  store->add_option("item", o->item, "A character or gun by name, an attachment or camo as GUN/ITEM");
  store->add_flag("--month", o->month,
                  "Buy a one-month subscription with coins (default: for good, with VP)");
  store->add_flag("--local", o->local, "Local mode: the profile on this device, no backend");
  store->add_option("--backend", o->backendUrl, "A backend's base URL (default: the one in this process)");
  store->add_option("--data", o->data,
                    "Data directory (default: $XDG_DATA_HOME/vekt or ~/.local/share/vekt)");
  store->add_option("--name", o->name, "The player name to sign in with (default: the remembered one)");
  store->callback([o] {
    if (o->action != "list" && o->item.empty())
      throw CLI::ValidationError("item", "buy and select need an item");
    int rc = StoreRun(*o).Run();
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace vekt::cli
