// The client's clock sync: pings, the relay's clock offset from the shortest round trip, the ping shown.
#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "net/client_impl.h"

namespace vekt {

void NetworkService::Impl::OnPong(double clientSent, double relayTime) {
  double now = Clock();
  double rtt = std::max(0.0, now - clientSent);
  // Assumes the relay read its clock halfway through the round trip. Sent at 10.0 and answered at
  // 10.2 with relay time 50.0, the trip is 0.2 and the offset 50.0 + 0.1 - 10.2 = 39.9.
  samples.push_back(Sample{rtt, relayTime + rtt / 2 - now});
  // Only the last 16 samples compete, so an old best offset ages out.
  if (samples.size() > 16) samples.pop_front();
  const Sample* best = &samples.front();
  for (const Sample& s : samples)
    if (s.rtt < best->rtt) best = &s;
  offset = best->offset;
  synced = true;
  // The first answer sets the average; later ones move it a quarter of the way, so 0.1 followed by
  // 0.2 gives 0.125.
  rttAverage = pingsAnswered == 0 ? rtt : rttAverage + (rtt - rttAverage) * 0.25;
  pingsAnswered++;
}

void NetworkService::Impl::SendPingIfDue() {
  if (!transport || state == ClientState::Disconnected || session.reconnecting) return;
  double now = Clock();
  if (now < nextPing) return;
  // Pings go out quickly until eight are answered, to settle the offset early.
  nextPing = now + (pingsAnswered < 8 ? 0.25 : 2.0);
  out.clear();
  net::EncodePing(out, now);
  Send();
}

double NetworkService::Time() const {
  return impl_->Time();
}

int NetworkService::Ping() const {
  // Seconds to milliseconds, rounded to nearest: 0.0426 gives 43.
  return static_cast<int>(impl_->rttAverage * 1000.0 + 0.5);
}

}  // namespace vekt
