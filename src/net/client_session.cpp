// The client's side of the relay's session: counting the reliable messages that carry it, keeping
// what was sent until the relay acknowledges it, and coming back after a lost connection to take the
// same actor back (README.md, "Coming back after a lost connection").
#include <algorithm>
#include <cmath>

#include "net/client_impl.h"

namespace vekt {

namespace {
// Attempts to come back: at most this many, the first half a second after the loss, each wait twice
// the last up to four seconds, none starting past the relay's grace period.
constexpr int kReconnectAttempts = 8;
constexpr double kFirstRetryDelay = 0.5;
constexpr double kLongestRetryDelay = 4;
// Sent and not yet acknowledged: past this, the client could not come back without losing messages.
constexpr size_t kMaxUnackedBytes = 4 * 1024 * 1024;
constexpr double kAckInterval = 0.5;
}  // namespace

std::string_view ReconnectStatusText(ReconnectStatus status) {
  switch (status) {
    case ReconnectStatus::None:
      return "";
    case ReconnectStatus::Reconnecting:
      return "reconnecting\u2026";
    case ReconnectStatus::Reconnected:
      return "reconnected";
    case ReconnectStatus::GaveUp:
      return "gave up reconnecting";
  }
  return "";
}

ReconnectStatus NetworkService::Reconnection() const {
  return impl_->reconnect;
}

bool NetworkService::Impl::KeepSent(net::Channel ch) {
  if (!session.on || ch != net::kReliable || out.empty() ||
      !net::CarriesSession(static_cast<net::MsgKind>(out[0])))
    return false;
  session.sent++;
  if (session.broken) return false;
  session.unacked.push_back(out);
  session.unackedBytes += out.size();
  if (session.unackedBytes > kMaxUnackedBytes) {
    session.broken = true;
    session.unacked.clear();
    session.unackedBytes = 0;
    log().Warning("The relay has not acknowledged " + std::to_string(kMaxUnackedBytes) +
                  " bytes; this client cannot come back after a lost connection");
  }
  return true;
}

void NetworkService::Impl::CountReceived(const net::TransportEvent& e) {
  if (session.on && !session.reconnecting && e.channel == net::kReliable && !e.data.empty() &&
      net::CarriesSession(static_cast<net::MsgKind>(e.data[0])))
    session.received++;
}

bool NetworkService::Impl::OnSessionMessage(const net::ServerMessage& m) {
  using net::MsgKind;
  auto trim = [this](uint64_t upTo) {
    while (!session.unacked.empty() && session.Base() < upTo) {
      session.unackedBytes -= session.unacked.front().size();
      session.unacked.pop_front();
    }
  };
  switch (m.kind) {
    case MsgKind::Session:
      if (m.version != net::kSessionVersion) {
        // A relay whose sessions work otherwise: this client leaves on a lost link as before.
        if (!session.reconnecting) return true;
        session.refusal = "the relay's sessions are of version " + std::to_string(m.version);
        closePending = true;
      } else if (session.reconnecting) {
        // The new connection's own session; it becomes ours once the relay gives the actor back.
        session.nextToken = m.text;
        out.clear();
        net::EncodeResume(out, session.roomName, session.actor, session.token,
                          static_cast<int32_t>(session.received));
        SendDirect();
        transport->Flush();
      } else {
        // A new connection's session (after a hand-over, on another relay): counting starts again.
        session = Session{};
        session.on = true;
        session.token = m.text;
        session.grace = m.grace;
        // The first acknowledgement starts the relay keeping what it sends, and our own count.
        out.clear();
        net::EncodeAck(out, MsgKind::Ack, 0);
        SendDirect();
        session.nextAck = Clock() + kAckInterval;
      }
      return true;
    case MsgKind::Acked:
      if (session.on && !session.reconnecting) trim(static_cast<uint64_t>(m.received));
      return true;
    case MsgKind::Resumed: {
      if (!session.reconnecting) return true;
      const auto got = static_cast<uint64_t>(m.received);
      if (got < session.Base() || got > session.sent) {
        session.refusal = "the relay's count does not match this client's";
        closePending = true;  // given up once this frame's messages are handled
        return true;
      }
      trim(got);
      session.reconnecting = false;
      session.token = session.nextToken;
      session.nextToken.clear();
      session.ackedReceived = session.received;
      for (const net::Bytes& b : session.unacked) transport->Send(net::kReliable, b.data(), b.size());
      transport->Flush();
      nextPing = 0;
      reconnect = ReconnectStatus::Reconnected;
      log().Info("Reconnected to the networking service as actor " + std::to_string(session.actor) +
                 " in room \"" + session.roomName + "\"");
      return true;
    }
    case MsgKind::ResumeFailed:
      if (session.reconnecting) {
        session.refusal = "the relay did not give the place back (" + m.text + ")";
        closePending = true;
      }
      return true;
    case MsgKind::Welcome:
      if (!session.reconnecting) return false;
      maxMessage = m.maxMessageSize;  // the game saw its connection once; it sees no second one
      return true;
    default:
      return false;
  }
}

void NetworkService::Impl::AckIfDue() {
  if (!session.on || session.reconnecting || !transport) return;
  const double now = Clock();
  if (now < session.nextAck) return;
  if (session.received == session.ackedReceived && session.unacked.empty()) return;
  session.nextAck = now + kAckInterval;
  session.ackedReceived = session.received;
  out.clear();
  net::EncodeAck(out, net::MsgKind::Ack, static_cast<int32_t>(session.received));
  SendDirect();
}

bool NetworkService::Impl::Reconnect() {
  if (session.reconnecting) {
    // This attempt failed; the next one, unless the relay itself said no.
    transport.reset();
    closePending = false;
    if (!session.refusal.empty()) {
      GiveUp(session.refusal);
    } else if (dropped) {
      dropped = false;
      GiveUp("the relay dropped the new connection");
    } else {
      ScheduleAttempt();
    }
    return true;
  }
  const bool lostLink = !dropped && close == net::TransportEvent::Close::Timeout;
  if (!lostLink || !session.on || session.broken || session.grace <= 0 || offline || !settings.transport ||
      state != ClientState::InRoom || !room)
    return false;
  transport.reset();
  closePending = false;
  session.reconnecting = true;
  session.attempt = 0;
  session.giveUpAt = Clock() + session.grace;
  session.roomName = room->name;
  session.actor = local->actor;
  reconnect = ReconnectStatus::Reconnecting;
  log().Warning("Lost the connection to the networking service; reconnecting\u2026");
  ScheduleAttempt();
  return true;
}

void NetworkService::Impl::ScheduleAttempt() {
  if (session.attempt >= kReconnectAttempts) return GiveUp("no attempt got through");
  const double delay = std::min(kFirstRetryDelay * std::pow(2.0, session.attempt), kLongestRetryDelay);
  const double at = Clock() + delay;
  if (at > session.giveUpAt)
    return GiveUp("the relay keeps a place for " + std::to_string(static_cast<int>(session.grace)) + " s");
  session.nextAttempt = at;
}

void NetworkService::Impl::AttemptIfDue() {
  if (!session.reconnecting || transport || Clock() < session.nextAttempt) return;
  session.attempt++;
  log().Info("Reconnecting to the networking service, attempt " + std::to_string(session.attempt) + " of " +
             std::to_string(kReconnectAttempts) + "\u2026");
  transport = settings.transport();
  if (!transport) return ScheduleAttempt();
  dropped = false;
  transport->Connect();
}

void NetworkService::Impl::GiveUp(const std::string& why) {
  log().Warning("Gave up reconnecting to the networking service: " + why);
  session.reconnecting = false;
  if (transport) {
    transport->Disconnect();
    transport.reset();
  }
  queue.clear();
  Lost(DisconnectCause::Timeout);
  reconnect = ReconnectStatus::GaveUp;
}

}  // namespace vekt
