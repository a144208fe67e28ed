// Hand-over between relays that share one lobby: a relay answers a create or a join with a Redirect
// (another relay's address and the room); the client closes its connection, connects there, greets
// as handed over, re-enters the lobby when the game was in it, and repeats the operation. The game
// sees the callbacks of the operation it asked for, as from one relay. When the relay it is sent to
// cannot be reached, the client goes back to its first relay and the operation fails there.
#include <limits>

#include "net/client_impl.h"

namespace vekt {

namespace {

// The failure message of an operation.
net::MsgKind FailureOf(net::MsgKind operation) {
  switch (operation) {
    case net::MsgKind::CreateRoom:
      return net::MsgKind::CreateFailed;
    case net::MsgKind::JoinRandom:
      return net::MsgKind::JoinRandomFailed;
    default:
      return net::MsgKind::JoinFailed;
  }
}

}  // namespace

int32_t NetworkService::Impl::Features() const {
  if (!settings.relayAt) return 0;
  return net::kFeatureFollowsRedirects | (handingOver && !returning ? net::kFeatureHandedOver : 0);
}

void NetworkService::Impl::Begin(Operation op) {
  operation = std::move(op);
  SetState(ClientState::Joining);
}

void NetworkService::Impl::FollowRedirect(const net::ServerMessage& m) {
  if (!operation || state != ClientState::Joining || operation->kind != m.operation) {
    log().Warning("The relay sent this client to relay " + m.address + " for nothing it asked; ignored");
    return;
  }
  const net::MsgKind failed = FailureOf(operation->kind);
  if (++operation->redirects > kMaxRedirects)
    return OperationFailed(
        failed, NetError::Unreachable,
        "sent on from relay to relay more than " + std::to_string(kMaxRedirects) + " times");
  std::unique_ptr<net::ClientTransport> next = settings.relayAt ? settings.relayAt(m.address) : nullptr;
  if (!next) return OperationFailed(failed, NetError::Unreachable, "no way to reach relay " + m.address);
  log().Info("Handed over to relay " + m.address + " for room \"" + m.name + "\"");
  transport->Flush();
  transport->Disconnect();
  operation->name = m.name;  // a random join's pick there
  handingOver = true;
  SwitchTransport(std::move(next));
}

void NetworkService::Impl::SwitchTransport(std::unique_ptr<net::ClientTransport> next) {
  if (transport) unsentBefore += transport->reliableUnsent();
  transport = std::move(next);
  // What the old connection learnt goes with it: the new relay has a clock of its own.
  samples.clear();
  synced = false;
  pingsAnswered = 0;
  dropped = false;
  closePending = false;
  nextPing = std::numeric_limits<double>::infinity();
  transport->Connect();
}

bool NetworkService::Impl::ReturnFromFailedHandOver() {
  if (!handingOver || returning || !operation || !settings.transport) return false;
  std::unique_ptr<net::ClientTransport> home = settings.transport();
  if (!home) return false;
  log().Warning("The relay this client was handed over to could not be reached; back to the first relay");
  returning = true;
  SwitchTransport(std::move(home));
  return true;
}

void NetworkService::Impl::ResumeOperation() {
  handingOver = false;
  if (!operation) return;
  if (stateBeforeJoin == ClientState::InLobby) {
    out.clear();
    net::EncodeSimple(out, net::MsgKind::JoinLobby);
    Send();
    quietLobby = true;
  }
  if (std::exchange(returning, false))
    return OperationFailed(FailureOf(operation->kind), NetError::Unreachable,
                           "the relay holding room \"" + operation->name + "\" could not be reached");
  out.clear();
  if (operation->kind == net::MsgKind::CreateRoom)
    net::EncodeCreateRoom(out, operation->name, operation->options, local->props);
  else  // a random join takes the room the other relay picked
    net::EncodeJoinRoom(out, operation->name,
                        operation->kind == net::MsgKind::JoinRoom ? operation->password : "", local->props);
  Send();
}

void NetworkService::Impl::OperationFailed(net::MsgKind failedKind, NetError code, const std::string& text) {
  // A random join handed over is a join by name there; the game hears of the random join it asked for.
  const net::MsgKind asked = operation ? FailureOf(operation->kind) : failedKind;
  operation.reset();
  SetState(stateBeforeJoin);
  log().Warning("The relay answered " + std::string(net::MsgKindName(failedKind)) + ": " + text);
  switch (asked) {
    case net::MsgKind::CreateFailed:
      return Notify([&](NetCallbacks& c) { c.OnCreateRoomFailed(code, text); });
    case net::MsgKind::JoinRandomFailed:
      return Notify([&](NetCallbacks& c) { c.OnJoinRandomFailed(code, text); });
    default:
      return Notify([&](NetCallbacks& c) { c.OnJoinRoomFailed(code, text); });
  }
}

}  // namespace vekt
