/*
 * Shares this relay's rooms with the others through two PostgreSQL tables, from a worker thread
 * that runs one loop until the destructor stops it. Each pass copies the load and any changed
 * rooms out from under the mutex, connects if there is no connection, writes a heartbeat when due,
 * reads the others' rows when notified or when a timer runs out, then waits briefly for a
 * notification. The relay's side only swaps values in and out under the same mutex, which is not
 * held during a query. An exception in a pass drops the connection and the shared view.
 */
#include "net/directory.h"

#include <pqxx/pqxx>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "net/codec.h"
#include "net/directory_row.h"

namespace vekt::net {

namespace {

constexpr const char* kChannel = "vekt_room_directory";
constexpr int64_t kSchemaLock = 0x76656b74726f6f6d;  // any constant shared by every relay

// Created by whichever relay connects first; the advisory lock keeps two first relays from racing.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS vekt_directory_relays (
  relay_id   text PRIMARY KEY,
  address    text NOT NULL,
  capacity   bigint NOT NULL,
  load       bigint NOT NULL,
  expires_at timestamptz NOT NULL);
CREATE TABLE IF NOT EXISTS vekt_directory_rooms (
  relay_id     text NOT NULL REFERENCES vekt_directory_relays ON DELETE CASCADE,
  name         text NOT NULL,
  game_version text NOT NULL,
  players      integer NOT NULL,
  max_players  integer NOT NULL,
  open         boolean NOT NULL,
  has_password boolean NOT NULL,
  props        text NOT NULL,
  PRIMARY KEY (relay_id, name, game_version));
)sql";

class Notified final : public pqxx::notification_receiver {
 public:
  Notified(pqxx::connection_base& c, std::string self, bool& flag)
      : pqxx::notification_receiver(c, kChannel), self_(std::move(self)), flag_(flag) {}
  void operator()(const std::string& payload, int) override {
    // The channel brings this relay's own announcements back as well; skipping them spares it a
    // read of what it has just written.
    if (payload != self_) flag_ = true;
  }

 private:
  std::string self_;
  bool& flag_;
};

}  // namespace

struct RoomDirectory::Impl {
  DirectorySettings settings;
  RelayLogger log;

  // Guards stopping, load, local, localChanged, remote, relays and relaysChanged, which the
  // relay's loop and the worker share.
  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  int64_t load = 0;
  std::vector<DirectoryRoom> local;
  bool localChanged = true;
  // No value means no news, while a present but empty vector means the other relays' rooms are
  // gone; the loop has to tell the two apart.
  std::optional<std::vector<DirectoryRoom>> remote;  // not yet taken
  std::vector<DirectoryRelayInfo> relays;
  bool relaysChanged = false;  // since the last TakeNews
  std::thread worker;

  // Worker state.
  std::unique_ptr<pqxx::connection> conn;
  std::unique_ptr<Notified> listener;
  bool notified = false;
  bool down = false;
  std::vector<DirectoryRoom> lastRemote;
  std::set<std::string> badEntries;

  Impl(DirectorySettings s, RelayLogger l) : settings(std::move(s)), log(std::move(l)) {}

  void Log(RelayLogLevel level, const std::string& text) const {
    if (log) log(level, text);
  }

  // The URL with a bound on connecting, so a database that does not answer holds up only the worker
  // and only for a while (also when the relay stops).
  std::string Url() const {
    // A timeout already in the URL wins. Otherwise a URL ending in /db gains ?connect_timeout=3,
    // and one ending in /db?sslmode=require gains &connect_timeout=3.
    const std::string& u = settings.url;
    if (u.find("connect_timeout") != std::string::npos) return u;
    return u + (u.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=3";
  }

  void Connect() {
    conn = std::make_unique<pqxx::connection>(Url());
    {
      // Each transaction has its own scope because a pqxx connection allows one at a time. The
      // 3000 ms limit is set for the session, so it also bounds the statements of Beat and Read.
      pqxx::nontransaction n(*conn);
      n.exec("SET statement_timeout = 3000");
    }
    {
      pqxx::work w(*conn);
      // The lock lasts until the transaction ends, so a relay waiting here goes on only once the
      // tables are committed.
      w.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock);
      w.exec(kSchema);
      w.commit();
    }
    // Forces a read on the pass that connects, whatever nextRead says, since changes announced
    // before the listener existed were not heard.
    notified = true;
    listener = std::make_unique<Notified>(*conn, settings.relayId, notified);
  }

  void Disconnect() {
    // The receiver unregisters from the connection as it is destroyed, so it has to go first.
    listener.reset();
    conn.reset();
  }

  // One heartbeat: the relay's row moved on, its rooms replaced when they changed, expired relays
  // deleted (their rooms with them), and the others told when anything they list changed.
  void Beat(int64_t beatLoad, const std::vector<DirectoryRoom>* rooms) {
    pqxx::work w(*conn);
    // The relay's row comes first because the room rows refer to it and would be refused without
    // it. The stamp uses the database's clock: with an expiry of 4, a heartbeat at 12:00:00 counts
    // until 12:00:04 for every relay, however their own clocks differ.
    w.exec_params(
        "INSERT INTO vekt_directory_relays (relay_id, address, capacity, load, expires_at) "
        "VALUES ($1, $2, $3, $4, now() + make_interval(secs => $5)) "
        "ON CONFLICT (relay_id) DO UPDATE SET address = EXCLUDED.address, capacity = EXCLUDED.capacity, "
        "load = EXCLUDED.load, expires_at = EXCLUDED.expires_at",
        settings.relayId, settings.address, settings.capacity, beatLoad, settings.expiry);
    bool changed = false;
    if (rooms) {
      w.exec_params("DELETE FROM vekt_directory_rooms WHERE relay_id = $1", settings.relayId);
      for (const DirectoryRoom& r : *rooms) {
        const DirectoryRow row = WriteDirectoryRow(r, settings.address);
        // Two rooms with the same name and version collide on the primary key. The first is kept
        // and the second skipped, where an error would undo the whole heartbeat.
        w.exec_params(
            "INSERT INTO vekt_directory_rooms (relay_id, name, game_version, players, max_players, open, "
            "has_password, props) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT DO NOTHING",
            settings.relayId, row.name, row.version, row.players, row.maxPlayers, row.open, row.hasPassword,
            row.props);
      }
      changed = true;
    }
    const pqxx::result gone =
        w.exec("DELETE FROM vekt_directory_relays WHERE expires_at < now() RETURNING relay_id");
    for (const auto& row : gone)
      Log(RelayLogLevel::Info,
          "Room directory: relay " + row[0].as<std::string>() + " stopped heart-beating; its rooms are gone");
    // PostgreSQL delivers the notification at commit, so a relay woken by it finds the new rows. A
    // heartbeat that moves only the load announces nothing; the others see it at their next read.
    if (changed || !gone.empty()) w.exec_params("SELECT pg_notify($1, $2)", kChannel, settings.relayId);
    w.commit();
  }

  // The live relays and the other relays' rooms, both from one snapshot (with a snapshot for each
  // statement, a relay's first heartbeat landing between them would show its rooms but not itself);
  // an entry that cannot be read is skipped (logged once).
  void Read() {
    pqxx::transaction<pqxx::isolation_level::repeatable_read, pqxx::readwrite_policy::read_only> r(*conn);
    std::vector<DirectoryRelayInfo> live;
    for (const auto& row : r.exec("SELECT relay_id, address, capacity, load FROM vekt_directory_relays "
                                  "WHERE expires_at > now() ORDER BY relay_id"))
      live.push_back(DirectoryRelayInfo{row[0].as<std::string>(), row[1].as<std::string>(),
                                        row[2].as<int64_t>(), row[3].as<int64_t>()});
    // Sorting before the limit keeps the choice of rooms steady from read to read when there are
    // more than maxRemoteRooms.
    const pqxx::result rows = r.exec_params(
        "SELECT m.relay_id, d.address, m.name, m.game_version, m.players, m.max_players, m.open, "
        "m.has_password, m.props "
        "FROM vekt_directory_rooms m JOIN vekt_directory_relays d USING (relay_id) "
        "WHERE d.expires_at > now() AND m.relay_id <> $1 ORDER BY m.name, m.relay_id LIMIT $2",
        settings.relayId, static_cast<int64_t>(settings.maxRemoteRooms));
    std::vector<DirectoryRoom> rooms;
    for (const auto& row : rows) {
      DirectoryRow fields;
      fields.relayAddress = row[1].as<std::string>();
      fields.name = row[2].as<std::string>();
      fields.version = row[3].as<std::string>();
      fields.players = row[4].as<int32_t>();
      fields.maxPlayers = row[5].as<int32_t>();
      fields.open = row[6].as<bool>();
      fields.hasPassword = row[7].as<bool>();
      fields.props = row[8].as<std::string>();
      DirectoryRoom d;
      if (!ReadDirectoryRow(fields, settings.limits, d)) {
        const std::string where = row[0].as<std::string>() + "/" + fields.name;
        if (badEntries.insert(where).second)
          Log(RelayLogLevel::Warning, "Room directory: the entry " + where + " cannot be read; not listed");
        continue;
      }
      rooms.push_back(std::move(d));
    }
    r.commit();
    // Both results are stored under one hold of the lock, so TakeNews cannot pair the rooms of
    // this read with the relays of the one before.
    std::lock_guard lock(mu);
    if (live != relays) {
      relays = std::move(live);
      relaysChanged = true;
    }
    if (rooms != lastRemote) {
      // lastRemote stays behind as the copy to compare with, because the loop empties remote when
      // it takes it.
      lastRemote = rooms;
      remote = std::move(rooms);
    }
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    auto nextBeat = Clock::now();
    auto nextRead = Clock::now();
    const auto beatEvery =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.heartbeat));
    for (;;) {
      int64_t beatLoad = 0;
      std::optional<std::vector<DirectoryRoom>> rooms;
      {
        std::unique_lock lock(mu);
        if (stopping) break;
        beatLoad = load;
        if (localChanged) rooms = local;
      }
      try {
        if (!conn) {
          Connect();
          if (down)
            Log(RelayLogLevel::Info, "Room directory reachable again; sharing rooms with the other relays");
          down = false;
          // Rows from before an outage may have expired and been deleted, and the copy made at the
          // top of the pass may be seconds old by now.
          std::lock_guard lock(mu);
          rooms = local;  // everything again after a reconnect
        }
        const auto now = Clock::now();
        if (rooms || now >= nextBeat) {
          Beat(beatLoad, rooms ? &*rooms : nullptr);
          if (rooms) {
            std::lock_guard lock(mu);
            // Publish may have replaced local while the rows were being written. The flag then
            // stays set and the next pass writes the newer list.
            if (local == *rooms) localChanged = false;
          }
          nextBeat = now + beatEvery;
        }
        if (notified || now >= nextRead) {
          // Cleared before the read, so a notification arriving during it asks for another one.
          notified = false;
          Read();
          nextRead = now + beatEvery;
        }
        // Waits at most 0.1 seconds (100000 microseconds), which is also how long a Publish or a
        // stop can go unnoticed here.
        conn->await_notification(0, 100000);
      } catch (const std::exception& e) {
        if (!down)
          Log(RelayLogLevel::Warning, std::string("Room directory unreachable (") + e.what() +
                                          "); this relay lists only its own rooms until it is back");
        down = true;
        Disconnect();
        std::unique_lock lock(mu);
        localChanged = true;
        // Emptied so that the first read after the outage counts as a change if it finds rooms,
        // and hands them over again.
        lastRemote.clear();
        remote = std::vector<DirectoryRoom>{};
        relays.clear();
        relaysChanged = true;
        wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; });
      }
    }
    if (!conn) return;
    try {
      pqxx::work w(*conn);
      w.exec_params("DELETE FROM vekt_directory_relays WHERE relay_id = $1", settings.relayId);
      w.exec_params("SELECT pg_notify($1, $2)", kChannel, settings.relayId);
      w.commit();
    } catch (const std::exception& e) {
      Log(RelayLogLevel::Warning,
          std::string("Room directory: this relay's entries stay until they expire (") + e.what() + ")");
    }
    Disconnect();
  }
};

RoomDirectory::RoomDirectory(DirectorySettings settings, RelayLogger log)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(log))) {
  // Started in the body because the thread reaches impl_ through this, so impl_ has to be set by
  // then.
  impl_->worker = std::thread([this] { impl_->Run(); });
}

RoomDirectory::~RoomDirectory() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->worker.join();
}

void RoomDirectory::Publish(int64_t load, std::vector<DirectoryRoom> rooms) {
  std::lock_guard lock(impl_->mu);
  impl_->load = load;
  // An equal list leaves localChanged as it is, so a change still waiting to be written stays
  // marked.
  if (rooms != impl_->local) {
    impl_->local = std::move(rooms);
    impl_->localChanged = true;
  }
}

// Takes from the same store as TakeNews: whichever is called first gets the rooms, and the other
// finds none.
std::optional<std::vector<DirectoryRoom>> RoomDirectory::TakeRemote() {
  std::lock_guard lock(impl_->mu);
  return std::exchange(impl_->remote, std::nullopt);
}

RoomDirectory::News RoomDirectory::TakeNews() {
  std::lock_guard lock(impl_->mu);
  News news;
  news.rooms = std::exchange(impl_->remote, std::nullopt);
  // The list is sent whole, loads included, not as differences. A change in this relay's own row
  // also sets the flag, since relays holds that row too.
  if (std::exchange(impl_->relaysChanged, false)) {
    news.others.emplace();
    for (const DirectoryRelayInfo& r : impl_->relays)
      if (r.relayId != impl_->settings.relayId)
        news.others->push_back(RelayLoad{r.address, r.load, r.capacity});
  }
  return news;
}

}  // namespace vekt::net
