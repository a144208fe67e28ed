// Making a World a game client, and the match side's component types for content files.
//
//   World world(options);
//   SetUpGameClient(world, {.transport = ...});   // before loading any scene or template
//   NetworkService::Of(world)->Connect();
#pragma once

#include "platform/engine.h"
#include "platform/network.h"

namespace vekt {

// Registers the match side's component types (match manager, room settings, spawn points, HUD).
void RegisterMatchContent(ContentRegistry& registry);

// Installs the networking service when the World has none, registers the account and match content
// types, reads the game settings and names the World's layers from them. Answers false when the game
// settings could not be used (the errors are in the World's log; the World then runs on defaults).
bool SetUpGameClient(World& world, NetworkSettings network = {});

}  // namespace vekt
