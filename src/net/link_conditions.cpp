// The impaired link (see link_conditions.h).
#include "net/link_conditions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "net/enet_transport.h"

namespace vekt::net {

namespace {
// A message held back for reordering waits this much longer at least, so that it lands behind the
// next frame's even on a link without latency.
constexpr double kMinimumReorderDelay = 0.05;

// Steps the state by a constant and mixes the result into 64 bits. The state is the sole input, so
// a seed fixes the whole sequence, and one draw more or less shifts every later decision.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
}  // namespace

// An empty `clock` falls back to the steady clock.
ImpairedTransport::ImpairedTransport(std::unique_ptr<ClientTransport> inner, LinkConditions conditions,
                                     std::function<double()> clock)
    : inner_(std::move(inner)),
      clock_(clock ? std::move(clock) : std::function<double()>(SteadySeconds)),
      outages_(conditions.outages),
      peerTimeout_(conditions.peerTimeout),
      state_(conditions.seed) {
  up_.conditions = conditions.up;
  down_.conditions = conditions.down;
}

ImpairedTransport::~ImpairedTransport() = default;

double ImpairedTransport::Now() const {
  return clock_();
}

const LinkOutage* ImpairedTransport::OutageAt(double t) const {
  // The end is exclusive: an outage at 5 lasting 2 covers 5 up to just below 7, so a message due
  // at 7 gets through.
  for (const LinkOutage& o : outages_)
    if (t >= o.at && t < o.at + o.duration) return &o;
  return nullptr;
}

bool ImpairedTransport::ThroughOutage(Direction& d, const TransportEvent& e, double& due) {
  const LinkOutage* o = OutageAt(Now());
  if (!o) return true;
  const bool unreliable = e.type == TransportEvent::Type::Message && e.channel == kUnreliable;
  // With an outage at 5 lasting 2 and a timeout of 10, a reliable message entering at 6 becomes
  // due at 7 or later, while an unreliable one is cut. An outage as long as the timeout cuts both
  // kinds.
  if (unreliable || o->duration >= peerTimeout_) {
    d.stats.cut++;
    return false;
  }
  due = std::max(due, o->at + o->duration);
  return true;
}

// A link dead for the peer timeout is over for both ends, without a goodbye.
void ImpairedTransport::CheckDeadLink() {
  if (dead_ || !connecting_) return;
  const double now = Now();
  for (const LinkOutage& o : outages_) {
    const double lostAt = o.at + peerTimeout_;
    // An outage at 5 lasting 20 with a timeout of 10 kills the link at 15. A connection started at
    // 30 is spared, because it began after that moment.
    if (o.duration < peerTimeout_ || now < lostAt || connectedAt_ >= lostAt) continue;
    dead_ = true;
    up_.held.clear();
    down_.held.clear();
    inner_->Abandon();
    TransportEvent e;
    e.type = TransportEvent::Type::Disconnected;
    e.close = TransportEvent::Close::Timeout;
    // Kept apart from the held messages because Poll no longer asks the inner transport once the
    // link is dead.
    failed_.push_back(std::move(e));
    return;
  }
}

double ImpairedTransport::Uniform() {
  // Keeps the top 53 bits, which a double holds exactly, and scales them by 2^-53, so the result
  // never reaches 1.
  return static_cast<double>(SplitMix(state_) >> 11) * 0x1.0p-53;
}

double ImpairedTransport::Delay(const LinkDirection& d) {
  double delay = d.latency;
  // Latency 0.1 with jitter 0.03 gives 0.07 for a draw of 0 and 0.1 for a draw of 0.5. Without
  // jitter no number is drawn.
  if (d.jitter > 0) delay += (Uniform() * 2 - 1) * d.jitter;
  // Jitter larger than the latency could go below zero, which would make a message due before it
  // was sent.
  return std::max(delay, 0.0);
}

void ImpairedTransport::Enter(Direction& d, TransportEvent e) {
  const double now = Now();
  const LinkDirection& c = d.conditions;
  const bool unreliable = e.type == TransportEvent::Type::Message && e.channel == kUnreliable;
  double notBefore = now;
  if (dead_ || !ThroughOutage(d, e, notBefore)) return;
  if (!unreliable) {
    // In order: never before the one ahead of it.
    d.lastReliableDue = std::max({d.lastReliableDue, now + Delay(c), notBefore});
    // Sequence 0 exempts the entry from the stale check in Due. If the message ahead is due at
    // 1.13 and this one drew 1.10, it also gets 1.13, and `order_` keeps it behind.
    d.held.push_back(Held{d.lastReliableDue, order_++, 0, std::move(e)});
    d.stats.reliable++;
    return;
  }
  d.stats.unreliable++;
  // Taken before the loss draw, so a lost message leaves a gap. The receiving end accepts gaps, as
  // it just asks for a higher number.
  const uint64_t sequence = d.nextSequence++;
  if (c.loss > 0 && Uniform() < c.loss) {
    d.stats.lost++;
    return;
  }
  // Draws afresh on each call, so a duplicate and its original travel separately. With latency 0.1
  // a reordered message waits 0.1 to 0.2 longer; with none, 0.05 to 0.1.
  auto due = [&] {
    double at = now + Delay(c);
    if (c.reorder > 0 && Uniform() < c.reorder) {
      d.stats.reordered++;
      at += std::max(c.latency, kMinimumReorderDelay) * (1 + Uniform());
    }
    return at;
  };
  if (c.duplicate > 0 && Uniform() < c.duplicate) {
    d.stats.duplicated++;
    // Shares the sequence with the original, so whichever comes out second is dropped as stale.
    // The event is copied here because the original is moved below.
    d.held.push_back(Held{due(), order_++, sequence, e});
  }
  d.held.push_back(Held{due(), order_++, sequence, std::move(e)});
}

std::vector<TransportEvent> ImpairedTransport::Due(Direction& d, bool all) {
  std::vector<TransportEvent> out;
  if (d.held.empty()) return out;
  const double now = Now();
  // Holds back even messages that were due before the outage began; `all` overrides this.
  if (!all && OutageAt(now)) return out;  // nothing gets through meanwhile
  auto notDue = [&](const Held& h) { return !all && h.due > now; };
  // Moves the due entries to the back, where they can be cut off in one piece. With `all` that is
  // every entry.
  auto split = std::stable_partition(d.held.begin(), d.held.end(), notDue);
  std::vector<Held> due(std::make_move_iterator(split), std::make_move_iterator(d.held.end()));
  d.held.erase(split, d.held.end());
  // Equal due times fall back to the order of entry, which reliable messages depend on.
  std::sort(due.begin(), due.end(),
            [](const Held& a, const Held& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
  for (Held& h : due) {
    if (h.sequence != 0) {
      // If 2 arrives before 1, then 2 is delivered and 1 is counted as stale.
      if (h.sequence <= d.lastDelivered) {
        d.stats.stale++;
        continue;
      }
      d.lastDelivered = h.sequence;
      d.stats.delivered++;
    }
    out.push_back(std::move(h.event));
  }
  return out;
}

void ImpairedTransport::PassUp(bool all) {
  // Send alone fills this direction, so every event here is a message and its channel and bytes
  // suffice.
  for (TransportEvent& e : Due(up_, all)) inner_->Send(e.channel, e.data.data(), e.data.size());
}

bool ImpairedTransport::Connect() {
  connecting_ = true;
  connectedAt_ = Now();
  if (OutageAt(connectedAt_)) {
    // The inner transport is never asked to connect; the dead state makes Poll hand out the
    // failure.
    dead_ = true;
    TransportEvent e;
    e.type = TransportEvent::Type::Disconnected;
    e.close = TransportEvent::Close::ConnectFailed;
    failed_.push_back(std::move(e));
    return false;
  }
  return inner_->Connect();
}

void ImpairedTransport::Send(Channel channel, const uint8_t* data, size_t size) {
  TransportEvent e;
  e.type = TransportEvent::Type::Message;
  e.channel = channel;
  e.data.assign(data, data + size);
  Enter(up_, std::move(e));
}

void ImpairedTransport::Flush() {
  // Comes first because it may empty the held messages that would otherwise be passed on.
  CheckDeadLink();
  if (dead_) return;
  PassUp(false);
  inner_->Flush();
}

void ImpairedTransport::Poll(std::vector<TransportEvent>& out) {
  CheckDeadLink();
  if (dead_) {
    for (TransportEvent& e : failed_) out.push_back(std::move(e));
    // The end of the link is reported once; later polls add nothing.
    failed_.clear();
    return;
  }
  PassUp(false);
  polled_.clear();
  inner_->Poll(polled_);
  // New arrivals enter the link before the due ones are taken, so a message without delay comes
  // out in the same poll.
  for (TransportEvent& e : polled_) Enter(down_, std::move(e));
  for (TransportEvent& e : Due(down_, false)) out.push_back(std::move(e));
}

void ImpairedTransport::Disconnect() {
  // Must precede the inner disconnect, while the inner transport still has a connection to send
  // on.
  PassUp(true);
  inner_->Disconnect();
  down_.held.clear();
}

std::string ImpairedTransport::Describe() const {
  return inner_->Describe() + " (impaired)";
}

std::unique_ptr<ClientTransport> MakeImpairedTransport(std::unique_ptr<ClientTransport> transport,
                                                       const LinkConditions& conditions,
                                                       std::function<double()> clock) {
  if (!transport || !conditions.Impaired()) return transport;
  return std::make_unique<ImpairedTransport>(std::move(transport), conditions, std::move(clock));
}

// ---------------------------------------------------------------------------------------------
// Option texts

namespace {
bool ReadNumber(std::string_view text, double low, double high, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // `ptr == end` rejects trailing text such as "5x", and the finite test rejects "inf" and "nan".
  // `value` may already be written when the range test fails, so callers pass a local.
  return ec == std::errc() && ptr == end && std::isfinite(value) && value >= low && value <= high;
}
}  // namespace

bool ParseFakeLag(std::string_view text, double& latencyMs, double& jitterMs, std::string& error) {
  constexpr double kMaxMs = 10000;
  std::string_view latency = text, jitter;
  bool split = false;
  for (std::string_view sep : {std::string_view("\xC2\xB1"), std::string_view("+-"), std::string_view("~")}) {
    if (size_t at = text.find(sep); at != std::string_view::npos) {
      latency = text.substr(0, at);
      // "100+-30" splits at 3 and skips the two bytes of the separator, leaving "100" and "30".
      jitter = text.substr(at + sep.size());
      split = true;
      break;
    }
  }
  double l = 0, j = 0;
  // Jitter is required once a separator was found, so "100~" fails while "100" means no jitter.
  if (!ReadNumber(latency, 0, kMaxMs, l) || (split && !ReadNumber(jitter, 0, kMaxMs, j))) {
    error = "expected MS or MS\xC2\xB1JITTER, milliseconds from 0 to 10000: " + std::string(text);
    return false;
  }
  // Written after both parts are read, so a failure leaves the caller's values as they were.
  latencyMs = l;
  jitterMs = j;
  return true;
}

bool ParseFakeLoss(std::string_view text, double& percent, std::string& error) {
  std::string_view number = text;
  // Strips a single sign: "2.5%" reads as 2.5, while "5%%" and a lone "%" fail.
  if (!number.empty() && number.back() == '%') number.remove_suffix(1);
  double p = 0;
  if (!ReadNumber(number, 0, 100, p)) {
    error = "expected a percentage from 0 to 100: " + std::string(text);
    return false;
  }
  percent = p;
  return true;
}

}  // namespace vekt::net
