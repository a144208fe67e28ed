/*
 * Records a running match as a stream of encoded lines in one compressed file. Begin opens the
 * file when a loaded scene has a kz_GameManager, finds the scene's components and writes the
 * header and map first. From then on EndFrame compares the scene with what the Session remembers,
 * writes what changed and adds a sample when one is due, while callbacks on the event hub add
 * hits, loot and drops. Callbacks and EndFrame share the Session, whose failed flag holds a write
 * error until EndFrame acts on it. Finish writes the end line and closes the file before reading
 * it back for the report and page.
 */
#include "game/replay/replay_recorder.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "game/bots/ai_shooter_agent.h"
#include "game/bots/ai_shooter_health.h"
#include "game/combat/gun_manager.h"
#include "game/combat/health_manager.h"
#include "game/combat/kill_feed.h"
#include "game/loot/inventory.h"
#include "game/match/airplane.h"
#include "game/match/blue_ray_controller.h"
#include "game/match/damage.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_finish.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "game/match/zone_status.h"
#include "game/player/player_network.h"
#include "game/replay/replay_format.h"
#include "game/replay/replay_page.h"
#include "game/replay/replay_report.h"
#include "platform/compressed_file.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/ui.h"

namespace vekt {
namespace {

constexpr int kMapCells = 96;         // terrain samples across, at most
constexpr float kMinBoxArea = 4;      // m²: smaller boxes (props, hit boxes) are not drawn
constexpr float kLootReach = 6;       // m: a taker farther than this from the pick-up was not the taker
constexpr float kDetailEvery = 1.0f;  // s between the scans for new crates

std::string TextOf(const Ref<Text>& t) {
  return t ? t->text() : std::string();
}

// A safe file name piece from a stamp or a map name.
std::string FilePart(const std::string& s) {
  // Each run of other characters becomes one dash, and none leads or trails: "Map 01 (Night)"
  // gives "Map-01-Night". Bytes outside ASCII count as other characters too.
  std::string out;
  for (char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "match" : out;
}

}  // namespace

// Everything of one recording: the file, the scene's pieces and what has been seen of them.
struct ReplayRecorder::Session {
  CompressedFileWriter file;
  std::filesystem::path path;
  // Simulated time at Begin; the times written, and the two due times below, are seconds since
  // this.
  double start = 0;
  double nextSample = 0;
  double nextDetail = 0;
  // Set by the write helpers, also from inside hub callbacks, and acted on only in EndFrame,
  // because a callback must not destroy the session it is using.
  bool failed = false;

  Ref<kz_GameManager> manager;
  // This and the references below are looked up once in Begin. EndFrame tests each before use, so
  // a scene without one just yields no such lines.
  Ref<SafeDistanceMapper> registry;
  Ref<BlueRayController> zone;
  Ref<AirplaneFunction> airplane;
  Ref<PlayerRank> rank;
  Ref<kz_KillFeed> feed;
  Ref<kz_UIReferences> hud;
  Ref<kz_GameFinish> summary;
  Ref<InventoryManager> inventories;

  // One participant and its components, looked up again only when its object changes.
  struct Seen {
    VektPlayerPtr record;
    // Kept only to compare with the record's current Actor and never dereferenced, as the object
    // behind it may be gone.
    const Transform* actor = nullptr;
    Ref<kz_AIShooterHealth> bot;
    Ref<kz_AIShooterAgent> agent;
    Ref<kz_PlayerHealthManager> health;
    Ref<kz_PlayerNetwork> net;
  };
  std::unordered_map<std::string, int32_t> index;  // participant name → number
  // Entries are never removed or reordered during a recording, since samples refer to participants
  // by their position here.
  std::vector<Seen> participants;                  // by number
  size_t registered = 0;                           // registry entries looked at (the list only grows)
  // The feed's received() count up to which entries have been written.
  size_t feedSeen = 0;
  size_t ranked = 0;
  int zoneStages = 0;
  bool flying = false, thrown = false;
  // The last winner text seen, so a banner that stays up for many frames is written once.
  std::string banner;
  size_t crates = 0, deathDrops = 0;
};

// The recorder lives as a service of the world and gets its EndFrame calls as one of its systems.
// When one exists already, the new options are ignored.
ReplayRecorder& ReplayRecorder::Start(World& world, ReplayRecorderOptions options) {
  if (ReplayRecorder* existing = Of(world)) return *existing;
  ReplayRecorder& r = world.EmplaceService<ReplayRecorder>(world, std::move(options));
  world.AddSystem(&r);
  return r;
}

ReplayRecorder::ReplayRecorder(World& world, ReplayRecorderOptions options)
    : world_(world), options_(std::move(options)) {
  // EndFrame divides by the rate, so it must be at least 1: a request of 0 becomes 1, and 200
  // becomes 60.
  options_.rate = std::clamp(options_.rate, 1, 60);
}

// A recording still open is ended as incomplete. Finish uses the world's clock, log and hub, so
// the world has to be usable here.
ReplayRecorder::~ReplayRecorder() {
  if (session_) Finish(false);
  world_.RemoveSystem(this);
}

bool ReplayRecorder::recording() const {
  return session_ != nullptr;
}

// The order matters: a scene change comes first, then new participants and events, then the sample
// that refers to them, then the failure check, and last the summary, which ends the session.
void ReplayRecorder::EndFrame() {
  // sceneLoads_ starts at -1, so a scene loaded before the recorder was started is picked up on
  // the first frame too.
  if (world_.sceneLoadCount() != sceneLoads_) {
    sceneLoads_ = world_.sceneLoadCount();
    // The old session must end before Begin subscribes again: both use this object as the listener
    // key, so a later Unsubscribe would remove the new listeners as well.
    if (session_) Finish(false);
    World::Scope scope(world_);
    if (world_.FindObjectOfType<kz_GameManager>()) Begin();
  }
  if (!session_) return;
  World::Scope scope(world_);
  Session& s = *session_;
  const double now = world_.time().timeAsDouble;
  const double t = now - s.start;
  auto write = [&](const std::string& line) {
    if (!s.file.Write(line) || !s.file.Write("\n")) s.failed = true;
  };
  auto event = [&](const char* kind) {
    ReplayEvent e;
    e.t = t;
    e.kind = kind;
    return e;
  };

  // Participants as the zone's registry knows them (it registers everyone once a second).
  if (SafeDistanceMapper* registry = s.registry.get();
      registry && registry->OthersActorsInScene.size() != s.registered) {
    // A list that got shorter is scanned again from the front; the index check below keeps names
    // already numbered from joining twice.
    if (registry->OthersActorsInScene.size() < s.registered) s.registered = 0;
    for (; s.registered < registry->OthersActorsInScene.size(); ++s.registered) {
      const VektPlayerPtr& p = registry->OthersActorsInScene[s.registered];
      if (!p || p->Name.empty() || s.index.count(p->Name)) continue;
      const int32_t i = static_cast<int32_t>(s.participants.size());
      s.index[p->Name] = i;
      s.participants.push_back({p});
      // The join line ties the number to the name, and it is written before the first sample that
      // uses the number.
      write(EncodeReplayJoin(t, i, {p->Name, !p->isRealPlayer, EnumName(p->Team)}));
    }
  }

  if (AirplaneFunction* plane = s.airplane.get()) {
    // Only the change from not flying to flying writes a line, so a later flight in the same match
    // gets its own.
    const bool flying = plane->Iinitialized || plane->DropCrate;
    if (flying && !s.flying) {
      ReplayEvent e = event("airplane");
      Transform* parent = plane->transform().parent();
      // The end points are in the space of the airplane's parent, so they need its transform to
      // become world positions.
      e.at = parent ? parent->TransformPoint(plane->initialPoint) : plane->initialPoint;
      e.to = parent ? parent->TransformPoint(plane->FinalPoint) : plane->FinalPoint;
      e.text = plane->Iinitialized ? "players" : "crate";
      write(EncodeReplayEvent(e));
    }
    s.flying = flying;
    // Unlike flying, thrown is never reset, which limits this event to one per recording.
    if (plane->PlayerSpawned() && !s.thrown) {
      s.thrown = true;
      ReplayEvent e = event("throw");
      e.at = plane->transform().position();
      write(EncodeReplayEvent(e));
    }
  }

  if (BlueRayController* zone = s.zone.get(); zone && zone->ZoneToSet != s.zoneStages) {
    // Remembered before the status is read, so each change of stage is tried once, whether or not
    // a status comes back.
    s.zoneStages = zone->ZoneToSet;
    if (auto status = ReadZoneStatus(world_)) {
      ReplayEvent e = event("zone");
      e.stage = status->stagesReceived;
      e.at = status->targetCentre;
      e.size = status->targetDiameter;
      e.wait = std::max(0.0f, status->secondsToNextStage);
      e.n = status->damagePerCheck;
      write(EncodeReplayEvent(e));
    }
  }

  if (kz_KillFeed* feed = s.feed.get()) {
    const size_t received = feed->received();
    if (received < s.feedSeen) s.feedSeen = 0;
    const auto& entries = feed->entries();
    // received() counts all entries ever, while entries() may hold fewer, newest last. With 12
    // received, 9 seen and 5 held, 3 are fresh and k runs from 2 to 4; with more fresh than held,
    // only the held ones are written.
    const size_t fresh = std::min(received - s.feedSeen, entries.size());
    for (size_t k = entries.size() - fresh; k < entries.size(); ++k) {
      const KillFeed& entry = entries[k];
      ReplayEvent e = event("kill");
      e.text = feed->Line(entry);
      e.by = entry.Killer;
      e.who = entry.Killed;
      e.gun = entry.GunID;
      e.head = entry.HeadShot;
      if (entry.messageType == KillFeedMessageType::WeaponKillEvent)
        e.weapon = kz_GameData::Of(world_).GetWeapon(entry.GunID).Name;
      write(EncodeReplayEvent(e));
    }
    s.feedSeen = received;
  }

  if (PlayerRank* rank = s.rank.get(); rank && rank->Rank.size() > s.ranked) {
    // The newest entry is first; each new one is ranked as it comes.
    for (size_t k = rank->Rank.size() - s.ranked; k-- > 0;) {
      const VektPlayerPtr& p = rank->Rank[k];
      ReplayEvent e = event("place");
      e.who = p ? p->Name : std::string();
      e.rank = rank->lastRank() + static_cast<int32_t>(k);
      e.of = s.registry ? static_cast<int32_t>(s.registry->OthersActorsInScene.size()) + 1 : 0;
      write(EncodeReplayEvent(e));
    }
    s.ranked = rank->Rank.size();
  }

  if (kz_UIReferences* hud = s.hud.get()) {
    const std::string banner = TextOf(hud->FinalWinnerText);
    if (!banner.empty() && banner != s.banner) {
      s.banner = banner;
      ReplayEvent e = event("banner");
      e.text = TextOf(hud->FinalTitleText);
      e.text2 = banner;
      write(EncodeReplayEvent(e));
    }
  }

  if (t >= s.nextDetail) {
    s.nextDetail = t + kDetailEvery;
    if (InventoryManager* inv = s.inventories.get()) {
      auto note = [&](const std::vector<Ref<PlayerInventory>>& list, size_t& seen, const char* kind) {
        // The counter is taken by reference and moves past what was written, so the next scan
        // starts at the first new slot. In these events rank holds the slot in the list, not a
        // placement; an empty slot is written without a position being set.
        for (; seen < list.size(); ++seen) {
          ReplayEvent e = event("crate");
          e.rank = static_cast<int32_t>(seen);
          e.text = kind;
          if (PlayerInventory* c = list[seen].get()) e.at = c->transform().position();
          write(EncodeReplayEvent(e));
        }
      };
      note(inv->Crates, s.crates, "Crate");
      note(inv->PlayerInventories, s.deathDrops, "DeathDrop");
    }
  }

  // The small tolerance lets a frame count as due when rounding leaves its time a hair short.
  if (t + 1e-9 >= s.nextSample) {
    s.nextSample += 1.0 / options_.rate;
    // At 10 samples a second, with 0.1 due and a frame at 0.35, the next due time is first 0.2,
    // which has passed, and so becomes 0.45: one sample instead of three.
    if (s.nextSample <= t) s.nextSample = t + 1.0 / options_.rate;  // a long frame skips, never bursts
    ReplaySample sample;
    sample.t = t;
    for (size_t i = 0; i < s.participants.size(); ++i) {
      Session::Seen& seen = s.participants[i];
      const VektPlayer& p = *seen.record;
      Transform* actor = p.Actor.get();
      // Someone without an actor is left out of this sample, so a reader must go by the number i
      // and not by the position in the list.
      if (!actor) continue;
      // A changed actor makes the cached components stale; otherwise the search through its
      // children is spared.
      if (actor != seen.actor) {
        seen.actor = actor;
        GameObject& go = actor->gameObject();
        seen.bot = go.GetComponentInChildren<kz_AIShooterHealth>(true);
        seen.agent = go.GetComponentInChildren<kz_AIShooterAgent>(true);
        seen.health = go.GetComponentInChildren<kz_PlayerHealthManager>(true);
        seen.net = go.GetComponentInChildren<kz_PlayerNetwork>(true);
      }
      ParticipantState st;
      st.i = static_cast<int32_t>(i);
      st.position = actor->position();
      st.yaw = actor->eulerAngles().y;
      st.alive = p.isAlive;
      st.team = static_cast<int32_t>(p.Team);
      if (kz_AIShooterHealth* bot = seen.bot.get()) {
        st.health = static_cast<float>(std::max(bot->Health, 0));
        if (kz_AIShooterAgent* agent = seen.agent.get()) st.gun = agent->GunID;
      } else if (kz_PlayerHealthManager* health = seen.health.get()) {
        st.health = std::max(health->health, 0.0f);
        if (kz_PlayerNetwork* net = seen.net.get()) {
          kz_GunManager* guns = net->gunManager.get();
          // The player this client owns is asked for its gun directly; the others are known by the
          // gun number received over the network.
          st.gun = net->isMine() && guns ? guns->GetCurrentGunID() : net->networkGunID;
        }
      }
      // A dead participant counts as 0 health, whatever its health component still holds.
      if (!p.isAlive) st.health = 0;
      sample.states.push_back(st);
    }
    if (BlueRayController* zone = s.zone.get(); zone && zone->m_Renderer && zone->m_Renderer->enabled()) {
      sample.zoneShown = true;
      const Vector3 c = zone->transform().position();
      sample.zoneCentre = Vector2(c.x, c.z);
      // The circle is taken as the scene shows it at this moment, with the object's x scale as its
      // diameter.
      sample.zoneDiameter = zone->transform().localScale().x;
    }
    if (AirplaneFunction* plane = s.airplane.get();
        plane && plane->gameObject().activeInHierarchy() && (plane->Iinitialized || plane->DropCrate)) {
      sample.planeFlying = true;
      sample.plane = plane->transform().position();
    }
    write(EncodeReplaySample(sample));
  }

  if (s.failed) {
    world_.log().Error("The replay could not be written and was dropped");
    // Listeners go first because they hold a raw pointer to the session, and the file is closed
    // before it is removed. Nothing more is recorded until another scene loads.
    StopListening();
    std::string ignored;
    s.file.Close(ignored);
    std::error_code ec;
    std::filesystem::remove(s.path, ec);
    session_.reset();
    return;
  }
  compressedBytes_ = s.file.bytesOut();
  // Comes after the sample, so the final frame is in the file. Finish destroys the session, so s
  // must not be used after that call.
  if (kz_GameFinish* summary = s.summary.get(); summary && summary->shown()) {
    ReplayEvent e = event("summary");
    for (const Ref<Text>* text :
         {&summary->PlayerNameText, &summary->KillsText, &summary->DeathsText, &summary->ScoreText,
          &summary->KDRText, &summary->TimePlayedText, &summary->WinScoreText, &summary->HeadshotsText,
          &summary->TotalScoreText, &summary->CoinsText, &summary->LevelText})
      if (*text) e.lines.push_back((*text)->text());
    write(EncodeReplayEvent(e));
    Finish(true);
  }
}

// session_ is set only on the last line, after everything worked. An early return therefore leaves
// no recording and no listeners behind.
void ReplayRecorder::Begin() {
  auto s = std::make_unique<Session>();
  // Keeps names apart when stamp, map and seed are the same. Without a stamp, scene "Island" with
  // seed 7 gives "match-Island-seed7-1" and then "match-Island-seed7-2", plus the extension.
  ++matchNumber_;
  std::string stamp = options_.recordedAt.empty() ? "match" : FilePart(options_.recordedAt);
  s->path = options_.folder /
            (stamp + "-" + FilePart(world_.activeScene()) + "-seed" + std::to_string(options_.seed) + "-" +
             std::to_string(matchNumber_) + kReplayExtension);
  std::string error;
  if (!s->file.Open(s->path, error)) {
    world_.log().Error("The replay could not be started: " + error);
    return;
  }
  s->start = world_.time().timeAsDouble;
  s->manager = world_.FindObjectOfType<kz_GameManager>();
  s->registry = world_.FindObjectOfType<SafeDistanceMapper>(true);
  s->zone = world_.FindObjectOfType<BlueRayController>(true);
  s->airplane = world_.FindObjectOfType<AirplaneFunction>(true);
  s->rank = world_.FindObjectOfType<PlayerRank>(true);
  s->feed = world_.FindObjectOfType<kz_KillFeed>(true);
  s->hud = world_.FindObjectOfType<kz_UIReferences>(true);
  s->summary = world_.FindObjectOfType<kz_GameFinish>(true);
  s->inventories = world_.FindObjectOfType<InventoryManager>(true);
  // What the feed, the ranking and the banner already show counts as seen, so leftovers do not
  // enter this match. Crates are not skipped this way: those already there are written by the
  // first scan.
  if (kz_KillFeed* feed = s->feed.get()) s->feedSeen = feed->received();
  if (PlayerRank* rank = s->rank.get()) s->ranked = rank->Rank.size();
  if (kz_UIReferences* hud = s->hud.get()) s->banner = TextOf(hud->FinalWinnerText);

  ReplayHeader h;
  h.recorded = options_.recordedAt;
  h.map = world_.activeScene();
  if (NetworkService* net = NetworkService::Of(world_)) {
    h.viewer = net->NickName();
    if (NetRoom* room = net->CurrentRoom())
      h.mode = room->CustomProperties().Get<std::string>(PropertiesKeys::GameModeKey);
  }
  h.seed = options_.seed;
  h.rate = options_.rate;
  bool ok = s->file.Write(EncodeReplayHeader(h)) && s->file.Write("\n");

  // The ground, once: the heightfield thinned to at most kMapCells across, and the solid boxes.
  ReplayMap map;
  // At least two samples are needed, as the spacing below divides by n - 1.
  if (TerrainCollider* terrain = world_.FindObjectOfType<TerrainCollider>();
      terrain && terrain->resolution() >= 2) {
    const int n = std::min(terrain->resolution(), kMapCells);
    map.resolution = n;
    map.terrainAt = terrain->transform().position();
    map.terrainSize = terrain->size();
    map.heights.reserve(static_cast<size_t>(n) * n);
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x) {
        // The samples reach from edge to edge: with 96 across 950 m they lie 10 m apart, and the
        // last falls on 950. Rows follow z, with x running fastest.
        const Vector3 at = map.terrainAt + Vector3(terrain->size().x * x / float(n - 1), 0,
                                                   terrain->size().z * z / float(n - 1));
        map.heights.push_back(terrain->SampleHeight(at));
      }
  }
  for (BoxCollider* box : world_.FindObjectsOfType<BoxCollider>()) {
    // Triggers are not solid, and a box on a rigidbody may move, which a map drawn once could not
    // show.
    if (box->isTrigger() || box->attachedRigidbody()) continue;
    const Transform& tr = box->transform();
    const Vector3 scale = tr.lossyScale();
    // A mirrored object has a negative scale, hence the absolute values.
    const Vector3 size(std::fabs(box->size().x * scale.x), std::fabs(box->size().y * scale.y),
                       std::fabs(box->size().z * scale.z));
    // The footprint counts after scaling, not the height: 1.5 by 2 m is dropped, 2 by 2 m is kept.
    if (size.x * size.z < kMinBoxArea) continue;
    const Vector3 centre = tr.TransformPoint(box->center());
    // Only the turn about the vertical axis is kept, and the last value is the height of the top
    // face.
    map.boxes.push_back({centre.x, centre.z, size.x, size.z, tr.eulerAngles().y, centre.y + size.y / 2});
  }
  ok = ok && s->file.Write(EncodeReplayMap(0, map)) && s->file.Write("\n");
  if (!ok) {
    world_.log().Error("The replay could not be started: writing failed");
    s->file.Close(error);
    return;
  }

  // What the hub tells: hits as applied, loot takes and kit calls.
  kz_EventHandler& hub = kz_EventHandler::Of(world_);
  // The callbacks get a raw pointer because session_ takes ownership only at the end. Moving the
  // unique_ptr leaves the Session at the same address, so the pointer holds until StopListening.
  Session* raw = s.get();
  auto now = [this, raw] { return world_.time().timeAsDouble - raw->start; };
  auto line = [raw](const ReplayEvent& e) {
    if (!raw->file.Write(EncodeReplayEvent(e)) || !raw->file.Write("\n")) raw->failed = true;
  };
  hub.onHitApplied.Subscribe(this, [now, line](const AppliedHit& hit) {
    ReplayEvent e;
    e.t = now();
    e.kind = "hit";
    e.who = hit.Victim;
    e.by = hit.From;
    e.n = hit.Damage;
    e.cause = EnumName(hit.Cause);
    e.gun = hit.GunID;
    e.weapon = hit.Weapon;
    e.head = hit.isHeadShot;
    e.health = std::max(hit.HealthAfter, 0.0f);
    line(e);
    // Less than one point left counts as dead: a hit that leaves 0.6 writes the hit with 0.6 and
    // then a death. The death reuses the event, so victim, source, cause and weapon carry over.
    if (hit.HealthAfter < 1) {
      e.kind = "death";
      e.n = 0;
      e.health = 0;
      line(e);
    }
  });
  hub.onLootTaken.Subscribe(this, [this, now, line, raw](const LootTaken& taken) {
    // The sender took it unless it stands far away (a master's bot did), then the nearest participant.
    const VektPlayer* taker = nullptr;
    // The named sender within reach wins at once, even if someone else is nearer. If the sender is
    // 40 m away and others stand at 5 m and 2 m, the one at 2 m is taken; with nobody in reach,
    // the sender's name stays.
    float best = kLootReach;
    for (const Session::Seen& seen : raw->participants) {
      const VektPlayerPtr& p = seen.record;
      Transform* a = p ? p->Actor.get() : nullptr;
      if (!a || !p->isAlive) continue;
      const float d = math::Distance(a->position(), taken.At);
      if (p->Name == taken.Taker && !taken.byBot && d <= kLootReach) {
        taker = p.get();
        break;
      }
      if (d < best) {
        best = d;
        taker = p.get();
      }
    }
    ReplayEvent e;
    e.t = now();
    e.kind = "loot";
    e.who = taker ? taker->Name : taken.Taker;
    e.gun = taken.GunID;
    e.weapon = kz_GameData::Of(world_).GetWeapon(taken.GunID).Name;
    e.at = taken.At;
    line(e);
  });
  hub.onKitAir.Subscribe(this, [now, line](const Vector3& at, int kit) {
    ReplayEvent e;
    e.t = now();
    e.kind = "drop";
    e.at = at;
    e.n = kit;
    line(e);
  });
  session_ = std::move(s);
}

// The hub's listeners hold the session: they go before it does.
void ReplayRecorder::StopListening() {
  kz_EventHandler& hub = kz_EventHandler::Of(world_);
  hub.onHitApplied.Unsubscribe(this);
  hub.onLootTaken.Unsubscribe(this);
  hub.onKitAir.Unsubscribe(this);
}

void ReplayRecorder::Finish(bool complete) {
  // Moving the session out first makes recording() false at once and a repeated call harmless. The
  // local pointer keeps it alive until the listeners are gone.
  std::unique_ptr<Session> s = std::move(session_);
  StopListening();
  if (!s) return;
  ReplayEvent end;
  end.t = world_.time().timeAsDouble - s->start;
  end.kind = "end";
  end.complete = complete;
  s->file.Write(EncodeReplayEvent(end));
  s->file.Write("\n");
  rawBytes_ = s->file.bytesIn();
  std::string error;
  // On failure the last file paths stay those of the earlier recording.
  if (!s->file.Close(error)) {
    world_.log().Error("The replay could not be written: " + error);
    return;
  }
  std::error_code ec;
  // Replaces the running count from EndFrame with the size on disk; if the size cannot be read,
  // that count stays.
  if (const auto size = std::filesystem::file_size(s->path, ec); !ec) compressedBytes_ = size;
  lastReplay_ = s->path;
  // Cleared so that a report or page of an earlier match is never paired with the new replay.
  lastReport_.clear();
  lastPage_.clear();
  if (!options_.writePage) return;
  // Report and page are built from the file as read back, not from memory, which also checks that
  // it can be decoded.
  ReplayReadResult read = ReadReplayFile(s->path);
  if (!read.replay) {
    world_.log().Error("The replay just written does not read back: " + read.error);
    return;
  }
  std::filesystem::path report = s->path, page = s->path;
  report.replace_extension(".report.json");
  page.replace_extension(".html");
  // Report and page are independent: if one fails, it is logged and the other is still written.
  if (WriteReplayReport(*read.replay, report, error))
    lastReport_ = report;
  else
    world_.log().Error("The match report could not be written: " + error);
  if (WriteReplayPage(*read.replay, page, error))
    lastPage_ = page;
  else
    world_.log().Error("The replay page could not be written: " + error);
}

}  // namespace vekt
