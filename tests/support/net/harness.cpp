// The multi-client harness (see harness.h).
#include "support/net/harness.h"

#include <algorithm>

#include "support/harness.h"

namespace vekt::test {

namespace {
// Used only by the constructor without options; options given by a test are taken as they are,
// including their roomListInterval.
NetHarness::Options Defaults() {
  NetHarness::Options o;
  o.relay.roomListInterval = 0;
  return o;
}
}  // namespace

NetHarness::NetHarness(int clients) : NetHarness(clients, Defaults()) {}

NetHarness::NetHarness(int clients, Options options) : options_(std::move(options)) {
  relay_ = std::make_unique<net::InProcessRelay>(
      options_.relay, [this] { return clock_; },
      [this](net::RelayLogLevel, const std::string& text) { relayLog_.push_back(text); });
  for (int i = 0; i < clients; ++i) AddClient();
}

NetHarness::~NetHarness() {
  // Worlds go first: their transports were made by the relay, which has to outlive them.
  worlds_.clear();
  relay_.reset();
}

int NetHarness::AddClient(std::string nick) {
  net::LinkConditions link = options_.link;
  // The size before adding is the new index, so a base seed of 7 gives clients 0, 1 and 2 the
  // seeds 7, 8 and 9.
  link.seed += static_cast<uint64_t>(worlds_.size());
  return AddClient(std::move(nick), link);
}

int NetHarness::AddClient(std::string nick, const net::LinkConditions& link) {
  int index = static_cast<int>(worlds_.size());
  std::string name = "client" + std::to_string(index);
  auto w = MakeWorld(name, static_cast<uint64_t>(index + 1));
  NetworkSettings settings;
  net::InProcessRelay* relay = relay_.get();
  settings.transport = [relay, link] { return relay->CreateTransport(link); };
  settings.clock = [this] { return clock_; };
  NetworkService& s = NetworkService::Install(*w, settings);
  s.SetNickName(nick.empty() ? name : nick);
  s.SetGameVersion(options_.gameVersion);
  for (auto& [tname, builder] : templates_) w->RegisterTemplate(tname, builder);
  worlds_.push_back(std::move(w));
  return index;
}

void NetHarness::RemoveClient(int i) {
  // Leaves an empty slot so later indices do not shift; code that walks `worlds_` has to skip null
  // entries. An index out of range throws.
  worlds_.at(static_cast<size_t>(i)).reset();
}

std::vector<World*> NetHarness::worlds() const {
  std::vector<World*> out;
  for (auto& w : worlds_)
    if (w) out.push_back(w.get());
  return out;
}

void NetHarness::Step(int frames) {
  for (int f = 0; f < frames; ++f) {
    // The clock moves first, so the Worlds and the relay read the same time within a frame.
    clock_ += options_.dt;
    for (auto& w : worlds_)
      if (w) w->Step(options_.dt);
    relay_->Pump();
  }
}

bool NetHarness::StepUntil(const std::function<bool()>& done, int maxFrames) {
  for (int f = 0; f < maxFrames; ++f) {
    if (done()) return true;
    Step();
  }
  return done();
}

void NetHarness::RegisterTemplate(std::string name, TemplateBuilder builder) {
  // Each World gets a copy; the move into `templates_` has to come last, as it gives both
  // arguments away.
  for (auto& w : worlds_)
    if (w) w->RegisterTemplate(name, builder);
  templates_.emplace_back(std::move(name), std::move(builder));
}

bool NetHarness::ConnectAll() {
  for (auto& w : worlds_)
    if (w) NetworkService::Of(*w)->Connect();
  // Removed clients count as connected, or one empty slot would use up all the frames and fail.
  return StepUntil([this] {
    return std::all_of(worlds_.begin(), worlds_.end(), [](auto& w) {
      return !w || NetworkService::Of(*w)->State() == ClientState::Connected;
    });
  });
}

bool NetHarness::MeetInRoom(const std::string& room, RoomOptions options, int creator,
                            std::vector<int> joiners) {
  if (!client(creator).CreateRoom(room, options)) return false;
  if (!StepUntil([&] { return client(creator).InRoom(); })) return false;
  // With the creator alone the list stays empty even after this, and the final wait is for a
  // player list of one.
  if (joiners.empty())
    for (int i = 0; i < static_cast<int>(worlds_.size()); ++i)
      if (i != creator && worlds_[static_cast<size_t>(i)]) joiners.push_back(i);
  for (int i : joiners)
    if (!Join(i, room)) return false;
  // Everyone has seen everyone enter.
  return StepUntil([&] {
    // With two joiners, each of the three clients must list 2 + 1 = 3 players.
    for (int i : joiners)
      if (client(i).PlayerList().size() != joiners.size() + 1) return false;
    return client(creator).PlayerList().size() == joiners.size() + 1;
  });
}

bool NetHarness::Join(int i, const std::string& room, const std::string& password) {
  if (!client(i).JoinRoom(room, password)) return false;
  // A refused join leaves the Joining state and ends the wait early; the second InRoom check then
  // tells it from success.
  return StepUntil([&] { return client(i).InRoom() || client(i).State() != ClientState::Joining; }) &&
         client(i).InRoom();
}

void NetRecorder::OnRoomListUpdate(const std::vector<RoomInfo>& rooms) {
  events.push_back("rooms " + std::to_string(rooms.size()));
  roomLists.push_back(rooms);
}

NetworkService* NetRecorder::Service() const {
  if (service_) return service_;
  // Looked up on each call rather than kept, so after RemoveClient this is null and the destructor
  // does not touch the destroyed service.
  return net_ && net_->has(index_) ? &net_->client(index_) : nullptr;
}

bool NetRecorder::Saw(const std::string& e) const {
  return Count(e) > 0;
}

size_t NetRecorder::Count(const std::string& e) const {
  return static_cast<size_t>(std::count(events.begin(), events.end(), e));
}

}  // namespace vekt::test
