// The relay's metrics (see relay_metrics.h).
#include "net/relay_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <string>

namespace vekt::net {

namespace {

// Turns the relay's events and periodic samples into Prometheus series. The constructor registers
// the families and fills lookup tables of counter pointers, by kind byte, error code and drop
// reason, so that counting an event comes down to picking a pointer and incrementing. Table slots
// without a series of their own share an "other" counter, so a lookup never meets a null pointer.
// Sample works differently: it overwrites the gauges with the present state and adds a batch of
// observations to the two histograms. The registry owns the series, so the raw pointers hold for
// as long as it lives.
constexpr MsgKind kFirstClientKind = MsgKind::Hello, kLastClientKind = MsgKind::Stream;
constexpr MsgKind kFirstRelayKind = MsgKind::Welcome, kLastRelayKind = MsgKind::Redirect;
// Codes above this one get no series of their own and count as "other". It must stay below the
// last index of `refused_`, which serves as the slot for codes past the table.
constexpr NetError kLastError = NetError::LimitReached;

const char* DropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::Protocol:
      return "Protocol";
    case DropReason::Shutdown:
      return "Shutdown";
    case DropReason::Full:
      return "Full";
    case DropReason::Timeout:
      return "Timeout";
  }
  // Reached only by a value that is none of the enumerators above.
  return "other";
}

// One observation per value, added to `histogram` under one lock (the bucket of a value is the
// first bound at or above it, as the histogram's own Observe picks it).
void ObserveAll(prometheus::Histogram& histogram, const std::vector<double>& bounds,
                const std::vector<double>& values) {
  if (values.empty()) return;
  // One slot more than there are bounds: the last takes values above the highest bound.
  // ObserveMultiple expects exactly this size, with separate counts per bucket rather than running
  // totals.
  std::vector<double> counts(bounds.size() + 1, 0.0);
  double sum = 0;
  for (double v : values) {
    // With the bounds 1, 2, 4, 8, ..., 128, both 3 and 4 land in slot 2 (up to 4), while 200
    // passes every bound and lands in slot 8, the overflow bucket.
    counts[static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), v) - bounds.begin())] += 1;
    sum += v;
  }
  histogram.ObserveMultiple(counts, sum);
}

}  // namespace

RelayMetrics::RelayMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      roomSizeBounds_{1, 2, 4, 8, 16, 32, 64, 128},
      roundTripBounds_{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5} {
  prometheus::Registry& r = *registry_;
  // Every series the relay's thread counts is made here, so that counting never adds one (adding
  // takes the family's lock, which a scrape holds while it copies).
  auto traffic = [&r](const char* messages, const char* messagesHelp, const char* bytes,
                      const char* bytesHelp, std::array<Traffic, 256>& table, MsgKind first, MsgKind last) {
    auto& m = prometheus::BuildCounter().Name(messages).Help(messagesHelp).Register(r);
    auto& b = prometheus::BuildCounter().Name(bytes).Help(bytesHelp).Register(r);
    const Traffic other{&m.Add({{"kind", "other"}}), &b.Add({{"kind", "other"}})};
    // The fill has to come before the loop, which then replaces the slots of the known kinds; the
    // other way round it would wipe them out.
    table.fill(other);
    // Walks the numeric values between the two kinds, so the enumerators of one direction must lie
    // together; the int counter can step past 255 without wrapping.
    for (int k = static_cast<int>(first); k <= static_cast<int>(last); ++k) {
      const std::string name = MsgKindName(static_cast<MsgKind>(k));
      table[static_cast<size_t>(k)] = Traffic{&m.Add({{"kind", name}}), &b.Add({{"kind", name}})};
    }
  };
  traffic("vekt_relay_received_messages_total", "Messages received from clients, by kind.",
          "vekt_relay_received_bytes_total", "Bytes of the messages received from clients, by kind.",
          received_, kFirstClientKind, kLastClientKind);
  traffic("vekt_relay_sent_messages_total",
          "Messages sent to clients, by kind (a message to several clients counts once for each).",
          "vekt_relay_sent_bytes_total", "Bytes of the messages sent to clients, by kind.", sent_,
          kFirstRelayKind, kLastRelayKind);

  auto& refused =
      prometheus::BuildCounter()
          .Name("vekt_relay_refused_messages_total")
          .Help("Operations the relay refused (Refused replies, failed creates and joins), by cause.")
          .Register(r);
  refused_.fill(&refused.Add({{"cause", "other"}}));
  // Codes outside this range keep the "other" counter from the fill. The code is the index itself,
  // so it has to fit the 16 slots.
  for (auto code = static_cast<int32_t>(NetError::NotConnected); code <= static_cast<int32_t>(kLastError);
       ++code)
    refused_[static_cast<size_t>(code)] =
        &refused.Add({{"cause", std::string(NetErrorName(static_cast<NetError>(code)))}});

  auto& dropped =
      prometheus::BuildCounter()
          .Name("vekt_relay_dropped_clients_total")
          .Help("Clients the relay dropped (or refused at connection because it was full), by cause.")
          .Register(r);
  dropped_.fill(&dropped.Add({{"cause", "other"}}));
  // A new DropReason needs an entry here and a case in DropReasonName; left out of this list, it
  // counts as "other".
  for (DropReason d : {DropReason::Protocol, DropReason::Shutdown, DropReason::Full, DropReason::Timeout})
    dropped_[static_cast<size_t>(d)] = &dropped.Add({{"cause", DropReasonName(d)}});

  auto& gone = prometheus::BuildCounter()
                   .Name("vekt_relay_disconnects_total")
                   .Help("Connections that ended without the relay dropping them, by cause.")
                   .Register(r);
  goodbye_ = &gone.Add({{"cause", "ClosedByClient"}});
  lost_ = &gone.Add({{"cause", "Lost"}});
  handshakes_ = &prometheus::BuildCounter()
                     .Name("vekt_relay_handshake_timeouts_total")
                     .Help("Connections that never completed their handshake and gave their slot back.")
                     .Register(r)
                     .Add({});

  auto gauge = [&r](const char* name, const char* help) {
    return &prometheus::BuildGauge().Name(name).Help(help).Register(r).Add({});
  };
  clients_ = gauge("vekt_relay_connected_clients", "Clients connected now.");
  rooms_ = gauge("vekt_relay_rooms", "Rooms open on this relay now.");
  players_ = gauge("vekt_relay_room_players", "Players in this relay's rooms now, all rooms together.");
  queued_ = gauge("vekt_relay_queued_bytes", "Bytes waiting to be sent to clients, as last measured.");
  kept_ = gauge("vekt_relay_kept_bytes", "Bytes of the buffered calls and objects rooms keep for joiners.");

  // ObserveAll later computes slots from this same bounds vector, so it must not change once the
  // histogram is built.
  roomSizes_ = &prometheus::BuildHistogram()
                    .Name("vekt_relay_room_size_players")
                    .Help("Players per room, one observation per room at each sample (about once a second).")
                    .Register(r)
                    .Add({}, roomSizeBounds_);
  roundTrips_ = &prometheus::BuildHistogram()
                     .Name("vekt_relay_round_trip_seconds")
                     .Help(
                         "ENet's smoothed round trip per connection, one observation per connection at each "
                         "sample (about once a second).")
                     .Register(r)
                     .Add({}, roundTripBounds_);
}

// The metric pointers need no release: the registry owns them, and a holder of `registry()` can
// still read them after this object is gone.
RelayMetrics::~RelayMetrics() = default;

// Takes the room list once, so the room count, player total and size histogram agree. Rooms of 3
// and 5 players set the gauges to 2 and 8 and add one observation each to the buckets up to 4 and
// up to 8. Round trips must be in seconds, as their bounds are.
void RelayMetrics::Sample(const RelayCore& core, const std::vector<double>& roundTrips, size_t queuedBytes) {
  const std::vector<RelayRoomStats> rooms = core.Rooms();
  std::vector<double> sizes;
  sizes.reserve(rooms.size());
  double players = 0;
  for (const RelayRoomStats& room : rooms) {
    sizes.push_back(room.players);
    players += room.players;
  }
  clients_->Set(static_cast<double>(core.clientCount()));
  rooms_->Set(static_cast<double>(rooms.size()));
  players_->Set(players);
  queued_->Set(static_cast<double>(queuedBytes));
  kept_->Set(static_cast<double>(core.bufferedBytes()));
  ObserveAll(*roomSizes_, roomSizeBounds_, sizes);
  ObserveAll(*roundTrips_, roundTripBounds_, roundTrips);
}

void RelayMetrics::Received(const uint8_t* data, size_t size) {
  // The first byte is the kind, and the table has a slot for each byte value, so no range check is
  // needed. An empty message uses slot 0 without reading `data`.
  const Traffic& t = received_[size ? data[0] : 0];
  t.messages->Increment();
  t.bytes->Increment(static_cast<double>(size));
}

void RelayMetrics::Sent(const uint8_t* data, size_t size, size_t receivers) {
  const Traffic& t = sent_[size ? data[0] : 0];
  t.messages->Increment(static_cast<double>(receivers));
  // A 40-byte message to 3 receivers adds 3 messages and 120 bytes; with no receivers both
  // counters grow by 0.
  t.bytes->Increment(static_cast<double>(size * receivers));
}

void RelayMetrics::Refused(MsgKind, NetError code) {
  const auto i = static_cast<uint32_t>(code);  // a code from the core, never from a client
  // The unsigned cast turns a negative code into a huge one, so one upper clamp covers both ends:
  // -1 and 20 both go to slot 15, "other".
  refused_[std::min<size_t>(i, refused_.size() - 1)]->Increment();
}

void RelayMetrics::Dropped(DropReason reason) {
  // Values past the table are clamped to slot 7, which holds "other" as long as no listed reason
  // has that value.
  dropped_[std::min<size_t>(static_cast<size_t>(reason), dropped_.size() - 1)]->Increment();
}

void RelayMetrics::Disconnected(bool lost) {
  (lost ? lost_ : goodbye_)->Increment();
}

void RelayMetrics::HandshakeExpired() {
  handshakes_->Increment();
}

}  // namespace vekt::net
