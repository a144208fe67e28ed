// Networking benchmarks, each beside a base measured in the same run:
//   - calls relayed by the relay core over the in-process transport, 100 rooms x 10 clients, beside a
//     plain loop that copies the same bytes to the same receivers;
//   - round trips through the relay over ENet on 127.0.0.1 (a call routed back to its sender), beside a
//     raw ENet echo server under the same load, the two taking turns (goal: the relay reaches 70 % of
//     the echo's rate). The load comes from several threads, each with its own clients and waiting
//     on their sockets at once, so that the server's one thread is the busy one; each rate carries
//     its server thread's CPU share (relay_cpu, echo_cpu; 1 = a full core) and counts only completed
//     round trips (a reply to the client's own call);
//   - bytes on the wire of one player's observed-stream update (goal: at most 48 bytes of payload);
//   - memory the relay holds per idle connected client and per room: the relay core's heap, and the
//     resident memory of a relay process with its ENet peers.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "net/enet_transport.h"
#include "net/inprocess.h"
#include "support/goals.h"
#include "support/ratio.h"

namespace vekt::net {
namespace {

Bytes CallTo(Route route, int32_t actor) {
  Bytes b;
  EncodeRpc(b, route, actor, 0, 100001, "FireSync", {NetValue(2), NetValue(Vector3(10.5f, 1.25f, -40))});
  return b;
}

// ---------------------------------------------------------------------------------------------
// The relay core over the in-process transport

struct InProcessRooms {
  static constexpr int kRooms = 100, kPerRoom = 10;
  double now = 0;
  InProcessRelay relay{RelaySettings{}, [this] { return now; }};
  std::vector<std::unique_ptr<ClientTransport>> clients;
  std::vector<TransportEvent> events;

  InProcessRooms() {
    for (int r = 0; r < kRooms; ++r)
      for (int i = 0; i < kPerRoom; ++i) {
        clients.push_back(relay.CreateTransport());
        ClientTransport& c = *clients.back();
        c.Connect();
        Bytes b;
        EncodeHello(b, "c" + std::to_string(clients.size()), "bench");
        if (i == 0)
          EncodeCreateRoom(b, "room" + std::to_string(r), RoomOptionsMsg{}, {});
        else
          EncodeJoinRoom(b, "room" + std::to_string(r), "", {});
        // Two messages in one buffer: send them apart.
        Reader rd(b.data(), b.size(), Limits{});
        std::string nick, version;
        uint8_t k = 0;
        rd.Byte(k);
        rd.Name(nick);
        rd.Name(version);
        c.Send(kReliable, b.data(), rd.offset());
        c.Send(kReliable, b.data() + rd.offset(), b.size() - rd.offset());
        relay.Pump();
      }
    Drain();
  }
  size_t Drain() {
    size_t n = 0;
    for (auto& c : clients) {
      events.clear();
      c->Poll(events);
      n += events.size();
    }
    return n;
  }
};

void BM_RelayCoreInProcess(benchmark::State& state) {
  InProcessRooms rooms;
  const Bytes call = CallTo(Route::Others, 0);
  size_t delivered = 0;
  for (auto _ : state) {
    for (auto& c : rooms.clients) c->Send(kReliable, call.data(), call.size());
    rooms.relay.Pump();
    delivered += rooms.Drain();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(rooms.clients.size()));
  state.counters["calls_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * rooms.clients.size()), benchmark::Counter::kIsRate);
  state.counters["deliveries_per_call"] =
      static_cast<double>(delivered) / static_cast<double>(state.iterations() * rooms.clients.size());
}
BENCHMARK(BM_RelayCoreInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The base: the same calls copied into the same nine inboxes each, and read back, with no relay.
void BM_RelayCoreBasePlainCopy(benchmark::State& state) {
  const Bytes call = CallTo(Route::Others, 0);
  const size_t clients = InProcessRooms::kRooms * InProcessRooms::kPerRoom;
  std::vector<std::deque<Bytes>> inboxes(clients);
  for (auto _ : state) {
    for (size_t c = 0; c < clients; ++c) {
      size_t room = c / InProcessRooms::kPerRoom;
      for (size_t i = 0; i < InProcessRooms::kPerRoom; ++i) {
        size_t to = room * InProcessRooms::kPerRoom + i;
        if (to != c) inboxes[to].emplace_back(call.begin(), call.end());
      }
    }
    for (auto& box : inboxes) {
      benchmark::DoNotOptimize(box.size());
      box.clear();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * clients));
}
BENCHMARK(BM_RelayCoreBasePlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

VEKT_BENCH_RATIO(BM_RelayCoreInProcess, BM_RelayCoreBasePlainCopy,
                 "relay core, 1000 calls to room mates / plain copy", 0);

// ---------------------------------------------------------------------------------------------
// Over ENet on 127.0.0.1: the relay beside a raw echo server

constexpr int kRoundTripsPerIteration = 4000;

// CPU seconds a thread has used.
double ThreadCpuSeconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class EchoServer {
 public:
  EchoServer() {
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = 0;
    host_ = enet_host_create(&a, 4000, kChannelCount, 0, 0);
    host_->maximumPacketSize = 1024 * 1024;
    host_->maximumWaitingData = 1024 * 1024;
    enet_socket_set_option(host_->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);  // as the relay asks for
    ENetAddress bound;
    enet_socket_get_address(host_->socket, &bound);
    port_ = bound.port;
    thread_ = std::thread([this] {
      ENetEvent ev;
      while (!stop_) {
        int r = enet_host_service(host_, &ev, 1);
        while (r > 0) {
          if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            ENetPacket* back =
                enet_packet_create(ev.packet->data, ev.packet->dataLength, ENET_PACKET_FLAG_RELIABLE);
            enet_peer_send(ev.peer, ev.channelID, back);
            enet_packet_destroy(ev.packet);
          }
          r = enet_host_check_events(host_, &ev);
        }
        enet_host_flush(host_);
      }
    });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    enet_host_destroy(host_);
  }
  uint16_t port() const { return port_; }
  double cpuSeconds() { return ThreadCpuSeconds(thread_); }

 private:
  ENetHost* host_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RelayServer {
 public:
  RelayServer() {
    EnetServerOptions o;
    o.host = "127.0.0.1";
    o.peersPerAddress = 4000;
    server_ = std::make_unique<EnetRelayServer>(RelaySettings{}, o, SteadySeconds);
    std::string error;
    server_->Start(error);
    port_ = server_->port();
    thread_ = std::thread([this] {
      while (!stop_) server_->Service(1);
    });
  }
  ~RelayServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return port_; }
  double cpuSeconds() { return ThreadCpuSeconds(thread_); }

 private:
  std::unique_ptr<EnetRelayServer> server_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Clients, each its own ENet host, that keep a few messages in flight.
struct UdpLoad {
  struct Client {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    int received = 0;
    Bytes message;
    uint8_t reply = 0;  // the first byte of the answer to `message`
  };
  std::vector<Client> clients;
  int inFlight;
  int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u));

  UdpLoad(uint16_t port, int count, int perClient) : inFlight(perClient) {
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    clients.resize(static_cast<size_t>(count));
    for (Client& c : clients) {
      c.host = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
      c.peer = enet_host_connect(c.host, &a, kChannelCount, 0);
    }
    Until([&] {
      for (auto& c : clients)
        if (!c.connected) return false;
      return true;
    });
  }
  ~UdpLoad() {
    for (Client& c : clients) {
      enet_peer_reset(c.peer);
      enet_host_destroy(c.host);
    }
  }
  template <class Done>
  void Until(Done done) {
    const double deadline = SteadySeconds() + 20;
    while (!done() && SteadySeconds() < deadline) Service();
  }
  // Services every client once; answers the messages received.
  int Service() {
    int got = 0;
    for (Client& c : clients) {
      ENetEvent ev;
      while (enet_host_service(c.host, &ev, 0) > 0) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT) c.connected = true;
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          if (!c.message.empty() && ev.packet->data[0] == static_cast<uint8_t>(MsgKind::RpcFrom)) ++got;
          if (!c.message.empty() && ev.packet->data[0] == c.message[0]) ++got;  // an echo
          c.received++;
          enet_packet_destroy(ev.packet);
        }
      }
    }
    return got;
  }
  void Send(Client& c, const Bytes& b) {
    enet_peer_send(c.peer, kReliable, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(c.host);
  }
  // Greets the relay and fills rooms of ten; each client then calls itself.
  void MeetInRooms() {
    for (size_t i = 0; i < clients.size(); ++i) {
      Bytes b;
      EncodeHello(b, "c" + std::to_string(i), "bench");
      Send(clients[i], b);
    }
    Until([&] {
      for (auto& c : clients)
        if (c.received < 1) return false;
      return true;
    });
    for (size_t i = 0; i < clients.size(); ++i) {
      Bytes b;
      std::string room = "room" + std::to_string(i / 10);
      if (i % 10 == 0)
        EncodeCreateRoom(b, room, RoomOptionsMsg{}, {});
      else
        EncodeJoinRoom(b, room, "", {});
      Send(clients[i], b);
      Until([&] { return clients[i].received >= 2; });
      clients[i].message = CallTo(Route::Player, static_cast<int32_t>(i % 10 + 1));
      clients[i].reply = static_cast<uint8_t>(MsgKind::RpcFrom);
    }
    // Let the room traffic settle.
    double settle = SteadySeconds() + 0.2;
    while (SteadySeconds() < settle) Service();
  }
  // Runs about `total` round trips with `inFlight` per client, the clients shared out among the
  // threads (each thread owns its clients' hosts). Only replies to a client's own call count.
  void Run(int total) {
    const size_t perThread =
        (clients.size() + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
    std::vector<std::thread> workers;
    for (size_t first = 0; first < clients.size(); first += perThread) {
      size_t last = std::min(clients.size(), first + perThread);
      int share = static_cast<int>(static_cast<int64_t>(total) * static_cast<int64_t>(last - first) /
                                   static_cast<int64_t>(clients.size()));
      workers.emplace_back([this, first, last, share] { RunShare(first, last, share); });
    }
    for (auto& w : workers) w.join();
  }
  // One thread's clients: it waits on all their sockets at once and services only those with
  // something to read, so that its cost follows the replies rather than the number of clients; every
  // client is still serviced now and then for ENet's own timers (resends, pings).
  void RunShare(size_t first, size_t last, int total) {
    const int ready = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = first; i < last; ++i) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = i;
      epoll_ctl(ready, EPOLL_CTL_ADD, clients[i].host->socket, &e);
    }
    int sent = 0, done = 0;
    for (size_t i = first; i < last; ++i)
      for (int k = 0; k < inFlight && sent < total; ++k, ++sent) Send(clients[i], clients[i].message);
    auto service = [&](Client& c) {
      ENetEvent ev;
      while (enet_host_service(c.host, &ev, 0) > 0) {
        if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
        bool reply = ev.packet->dataLength > 0 && ev.packet->data[0] == c.reply;
        enet_packet_destroy(ev.packet);
        if (!reply) continue;
        ++done;
        if (sent < total) {
          enet_peer_send(c.peer, kReliable,
                         enet_packet_create(c.message.data(), c.message.size(), ENET_PACKET_FLAG_RELIABLE));
          ++sent;
        }
      }
      enet_host_flush(c.host);
    };
    const double deadline = SteadySeconds() + 30;
    double everyone = SteadySeconds() + 0.02;
    std::vector<epoll_event> events(256);
    while (done < total && SteadySeconds() < deadline) {
      const int n = epoll_wait(ready, events.data(), static_cast<int>(events.size()), 1);
      for (int k = 0; k < n; ++k) service(clients[events[static_cast<size_t>(k)].data.u64]);
      if (SteadySeconds() >= everyone) {
        for (size_t i = first; i < last; ++i) service(clients[i]);
        everyone = SteadySeconds() + 0.02;
      }
    }
    close(ready);
  }
};

// The relay and the raw echo, each with its own clients, take turns (which goes first alternates) at
// batches of round trips, so that a change in the machine's load falls on both alike. Reports both
// rates, each beside its server thread's CPU share during its own batches; the goal is the relay's
// time per round trip over the echo's: at most 1/0.7 of it means at least 70 % of its rate.
void UdpRelayBesideEcho(benchmark::State& state, int clients, int inFlight, const char* what) {
  enet_initialize();
  RelayServer relay;
  UdpLoad relayLoad(relay.port(), clients, inFlight);
  relayLoad.MeetInRooms();
  EchoServer echo;
  UdpLoad echoLoad(echo.port(), clients, inFlight);
  for (UdpLoad::Client& c : echoLoad.clients) {
    c.message = CallTo(Route::Player, 1);
    c.reply = c.message[0];
  }
  // Warm-up: ENet learns each peer's round-trip time.
  relayLoad.Run(clients * 20);
  echoLoad.Run(clients * 20);
  double wall[2] = {0, 0}, cpu[2] = {0, 0};
  auto batch = [&](int which) {
    const double cpu0 = which == 0 ? relay.cpuSeconds() : echo.cpuSeconds(), wall0 = SteadySeconds();
    (which == 0 ? relayLoad : echoLoad).Run(kRoundTripsPerIteration);
    wall[which] += SteadySeconds() - wall0;
    cpu[which] += (which == 0 ? relay.cpuSeconds() : echo.cpuSeconds()) - cpu0;
  };
  int first = 0;
  for (auto _ : state) {
    batch(first);
    batch(1 - first);
    first = 1 - first;
  }
  const double trips = static_cast<double>(state.iterations()) * kRoundTripsPerIteration;
  state.counters["relay_per_s"] = wall[0] > 0 ? trips / wall[0] : 0;
  state.counters["echo_per_s"] = wall[1] > 0 ? trips / wall[1] : 0;
  state.counters["relay_cpu"] = wall[0] > 0 ? cpu[0] / wall[0] : 0;
  state.counters["echo_cpu"] = wall[1] > 0 ? cpu[1] / wall[1] : 0;
  state.counters["load_threads"] = relayLoad.threads;
  if (wall[1] > 0)
    vekt::bench::ProgramGoals().Check(what, wall[0] / wall[1], vekt::bench::Want::AtMost, 1.0 / 0.7);
}

// 10 rooms of 10 clients with 4 calls in flight each, and 100 rooms of 10 with one each.
void BM_UdpRelayBesideEcho(benchmark::State& state) {
  UdpRelayBesideEcho(state, 100, 4, "relay / raw ENet echo, round trips, 100 peers x 4");
}
void BM_UdpRelayBesideEcho1000(benchmark::State& state) {
  UdpRelayBesideEcho(state, 1000, 1, "relay / raw ENet echo, round trips, 100 rooms x 10 peers");
}
// Fixed lengths: the servers and their clients are set up once.
BENCHMARK(BM_UdpRelayBesideEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_UdpRelayBesideEcho1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// ---------------------------------------------------------------------------------------------
// One player's stream update on the wire

NetValues PlayerUpdate() {
  // Position and rotation from the smoothers, then head target position and rotation, body state,
  // grounded, current gun, weapon state and velocity.
  return {NetValue(Vector3(512.25f, 34.5f, -733.75f)),
          NetValue(math::Euler(0, 217, 0)),
          NetValue(Vector3(512.3f, 36.1f, -733.6f)),
          NetValue(math::Euler(-12, 217, 0)),
          NetValue(int32_t{1}),
          NetValue(true),
          NetValue(int32_t{22}),
          NetValue(int32_t{1}),
          NetValue(Vector3(3.5f, -0.5f, 2.25f))};
}

void BM_StreamUpdateEncode(benchmark::State& state) {
  const NetValues values = PlayerUpdate();
  Bytes payload, message;
  Writer(payload).List(values, true);
  EncodeStreamStart(message);
  EncodeStreamUpdate(message, 100001, values);
  Bytes out;
  for (auto _ : state) {
    out.clear();
    EncodeStreamUpdate(out, 100001, values);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
  state.counters["message_bytes"] = static_cast<double>(message.size());
  state.counters["raw_floats_bytes"] = 3 * 12 + 2 * 16 + 3 * 4 + 1;
  vekt::bench::ProgramGoals().Check("stream update payload, bytes", static_cast<double>(payload.size()),
                                    vekt::bench::Want::AtMost, 48);
}
BENCHMARK(BM_StreamUpdateEncode);

// The base: the same nine values copied as raw floats and ints.
void BM_StreamUpdateBaseRawCopy(benchmark::State& state) {
  float raw[3 + 4 + 3 + 4 + 3];
  int ints[4] = {1, 1, 22, 1};
  uint8_t out[sizeof raw + sizeof ints];
  for (auto& f : raw) f = 1.5f;
  for (auto _ : state) {
    std::memcpy(out, raw, sizeof raw);
    std::memcpy(out + sizeof raw, ints, sizeof ints);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StreamUpdateBaseRawCopy);

VEKT_BENCH_RATIO(BM_StreamUpdateEncode, BM_StreamUpdateBaseRawCopy, "stream update encode / raw copy", 0);

// ---------------------------------------------------------------------------------------------
// Memory held by the relay

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks;
}

void BM_RelayMemory(benchmark::State& state) {
  constexpr int kClients = 1000, kRooms = 200;
  double perClient = 0, perRoom = 0;
  for (auto _ : state) {
    double now = 0;
    InProcessRelay relay(RelaySettings{}, [&now] { return now; });
    std::vector<std::unique_ptr<ClientTransport>> clients;
    for (int i = 0; i < kClients + kRooms; ++i) clients.push_back(relay.CreateTransport());
    size_t before = HeapInUse();
    for (int i = 0; i < kClients; ++i) {
      clients[i]->Connect();
      Bytes b;
      EncodeHello(b, "idle" + std::to_string(i), "bench");
      clients[i]->Send(kReliable, b.data(), b.size());
    }
    relay.Pump();
    std::vector<TransportEvent> events;
    for (int i = 0; i < kClients; ++i) clients[i]->Poll(events);
    events.clear();
    size_t afterClients = HeapInUse();
    for (int i = kClients; i < kClients + kRooms; ++i) {
      clients[i]->Connect();
      Bytes b;
      EncodeHello(b, "host" + std::to_string(i), "bench");
      clients[i]->Send(kReliable, b.data(), b.size());
    }
    relay.Pump();
    for (int i = kClients; i < kClients + kRooms; ++i) clients[i]->Poll(events);
    events.clear();
    size_t beforeRooms = HeapInUse();
    for (int i = kClients; i < kClients + kRooms; ++i) {
      Bytes b;
      RoomOptionsMsg o;
      o.props = NetTable{{"rGm", NetValue("FFA")}, {"rTr", NetValue(600)}, {"rLn", NetValue("Island")}};
      o.lobbyKeys = {"rGm", "rTr", "rLn"};
      EncodeCreateRoom(b, "room" + std::to_string(i), o, {});
      clients[i]->Send(kReliable, b.data(), b.size());
    }
    relay.Pump();
    for (int i = kClients; i < kClients + kRooms; ++i) clients[i]->Poll(events);
    events.clear();
    size_t afterRooms = HeapInUse();
    perClient = static_cast<double>(afterClients - before) / kClients;
    perRoom = static_cast<double>(afterRooms - beforeRooms) / kRooms;
  }
  state.counters["bytes_per_idle_client"] = perClient;
  state.counters["bytes_per_room"] = perRoom;
}
BENCHMARK(BM_RelayMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

// Resident memory of a process, in bytes (VmRSS); 0 when it cannot be read.
size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
  return 0;
}

// A relay in a process of its own, over ENet on 127.0.0.1: its resident memory counts everything a
// connected client costs (the core's records, ENet's peer and its queues, the allocator's share).
void BM_RelayMemoryResident(benchmark::State& state) {
  constexpr int kClients = 1000;
  double perClient = 0, atStart = 0;
  for (auto _ : state) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return state.SkipWithError("no pipe");
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      EnetServerOptions o;
      o.host = "127.0.0.1";
      o.peersPerAddress = kClients + 10;
      EnetRelayServer relay(RelaySettings{}, o, SteadySeconds);
      std::string error;
      uint16_t port = relay.Start(error) ? relay.port() : 0;
      if (write(pipeFds[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(1);
      for (;;) relay.Service(5);  // until killed
    }
    close(pipeFds[1]);
    uint16_t port = 0;
    bool started = read(pipeFds[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port) && port != 0;
    close(pipeFds[0]);
    if (!started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return state.SkipWithError("the relay process did not start");
    }
    size_t before = ResidentBytes(pid);
    {
      enet_initialize();
      UdpLoad load(port, kClients, 1);
      for (size_t i = 0; i < load.clients.size(); ++i) {
        Bytes b;
        EncodeHello(b, "idle" + std::to_string(i), "bench");
        load.Send(load.clients[i], b);
      }
      load.Until([&] {
        for (auto& c : load.clients)
          if (c.received < 1) return false;
        return true;
      });
      const double settle = SteadySeconds() + 0.3;
      while (SteadySeconds() < settle) load.Service();
      size_t after = ResidentBytes(pid);
      perClient = static_cast<double>(after - before) / kClients;
      atStart = static_cast<double>(before);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  state.counters["rss_bytes_per_idle_client"] = perClient;
  state.counters["rss_bytes_at_start"] = atStart;
}
BENCHMARK(BM_RelayMemoryResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vekt::net
