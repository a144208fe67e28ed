// The match and lobby user-interface texts, in one table that never changes at run time.
//
// Entries keep the rich-text mark-up of the UI text components (bold, size and colour tags). Those
// with {0}, {1}, {2} are templates for FormatText (game/ui/text_format.h). A few field names differ
// from their texts on purpose (`HeatShotBonus` holds "HeadShot Bonus"); other screens look entries up
// by these names.
#pragma once

#include <array>
#include <string_view>

namespace vekt {

struct kz_GameTexts {
  // Game-mode display names (see GameModeDisplayName in game/match/types.h).
  static constexpr const char* Players = "Players";
  static constexpr const char* TDM = "Team Death Match";
  static constexpr const char* FFA = "Free For All";
  static constexpr const char* CTF = "Capture The Flag";
  static constexpr const char* SND = "Search And Destroy";
  static constexpr const char* CP = "Cover Point";
  static constexpr const char* GR = "Gun Race";
  static constexpr const char* LSM = "Last Man Standing";
  static constexpr const char* ELIM = "Elimination";

  // Pick-up prompts.
  static constexpr const char* PickUpMedicalKit = "Pick up medical kit";
  static constexpr const char* PickUpAmmoKit = "Pick up Ammo";
  static constexpr const char* PickUpWeapon = "Press [E] for pick up <color=#70ABFF>{0}</color>";
  static constexpr const char* PickUpWeaponEquipped = "<color=#70ABFF>{0}</color> is already equipped.";

  // Kill feed, highlights and banners.
  static constexpr const char* PlayerStart = "PLAYER STAR:\n<size=9><color=black>{0}</color></size>";
  static constexpr const char* Killed = "Killed";
  static constexpr const char* HeadShot = "HeadShot!";
  static constexpr const char* JoinedInMatch = "Joined in the match";
  static constexpr const char* LeftOfMatch = "Left of match";
  static constexpr const char* CommittedSuicide = "Has committed suicide";
  static constexpr const char* DeathByFall = "Death by Fall";
  static constexpr const char* KilledEnemy = "Killed Enemy";
  static constexpr const char* HeatShotBonus = "HeadShot Bonus";
  // Ends with a blank so that a following name is separated by one space.
  static constexpr const char* JoinIn = "Join in ";
  static constexpr const char* GRPlayerWinning =
      "PLAYER WINNING:\n<size=10><color=black>{0} | {1}/{2}</color></size>";
  static constexpr const char* NoLimit = "No Limit";
  static constexpr const char* Spectating = "Spectating";
  static constexpr const char* KillingInAction = "KILLED IN ACTION";
  static constexpr const char* ServerMesagge = "[Server]";
  static constexpr const char* OpenChatStart = "[Server]: Press 'T' or 'Y' for open chat box";
  static constexpr const char* NoOneWonName = "No One";
  static constexpr const char* AFKWarning = "You are AFK, you will be kicked in: {0}";
  static constexpr const char* FinalOneMatch = "Return to Lobby in";
  static constexpr const char* FinalRounds = "Next Round in";
  static constexpr const char* FinalWinner = "Won this round!";

  // Lobby and connection.
  static constexpr const char* NoRoomsCreated = "THERE ARE NOT ROOMS CREATED YET, CREATE ONE TO PLAY.";
  static constexpr const char* Spectators = "<b>{0}</b> SPECTATORS";
  static constexpr const char* WaitingPlayers = "WAITING FOR PLAYERS <b>{0} OF {1}</b>";
  static constexpr const char* RespawnIn = "RESPAWN IN: {0}";
  static constexpr const char* LoadingLocalContent = "LOADING LOCAL GAME CONTENT...";
  static constexpr const char* ConnectingToGameServer = "CONNECTING TO SERVER...";
  static constexpr const char* DisconnectCause =
      "<size=25><b>OPPS!</b></size>\nCOULD NOT CONNECT TO THE SERVER.\nCAUSE: {0}";
  static constexpr const char* StartingOfflineRoom = "Starting Offline Room";

  // Objectives.
  static constexpr const char* CaptureTheFlag = "Has capture Flag";
  static constexpr const char* ObtainedFlag = "Obtained at the {0} flag";
  static constexpr const char* CoverPointTime = "TAKING POINT IN: <b>{0}</b>";

  // Fire modes of a gun, as the HUD names them.
  static constexpr const char* FireTypeAuto = "AUTO";
  static constexpr const char* FireTypeSemi = "SEMI";
  static constexpr const char* FireTypeSingle = "SINGLE";

  // The choices of the anisotropic-filtering setting, in this order.
  static constexpr std::array<const char*, 3> AntiStropicOptions = {"Disable", "Enable", "Force Enable"};

  // Lobby statistics.
  static constexpr const char* RoomsCreated = "<b>ROOMS CREATED:</b> {0}";
  static constexpr const char* PlayersOnline = "<b>PLAYERS ONLINE:</b> {0}";
  static constexpr const char* PlayersPlaying = "<b>PLAYERS PLAYING:</b> {0}";
  static constexpr const char* PlayersInLobby = "<b>PLAYERS IN LOBBY:</b> {0}";

  // Vote kick.
  static constexpr const char* KickConfirmation = "{0} HAS BEEN KICKED!";
  static constexpr const char* KickFailed = "{0} HAS NOT BEEN KICKED!";
  static constexpr const char* VoteBy = "VOTE BY: {0}";
  static constexpr const char* KickQuestion = "KICK '{0}'?";
  static constexpr const char* YouVote = "YOU VOTE {0}";

  // End-of-match summary.
  static constexpr const char* Kills = "Kills";
  static constexpr const char* Deaths = "Deaths";
  static constexpr const char* Score = "Score";
  static constexpr const char* TimePlayed = "Time Played";
  static constexpr const char* WinMatch = "Win Match: +{0}";
  static constexpr const char* TotalScore = "Total Score";

  // The pool of display names that computer-controlled players take from, index 0 first.
  static constexpr std::array<const char*, 87> RandomNames = {
      "John",    "William",  "Michael",  "Jason",    "Aaron",  "Angie",   "Benjamin", "Cody",     "Dany",
      "Gao",     "Jacob",    "Jeese",    "Katherin", "Lee",    "Massimo", "Oliver",   "Pride",    "Sarah",
      "Thomas",  "Tuan",     "Johnson",  "Tarn",     "Patick", "Derek",   "Felix",    "Harry",    "Ian",
      "Jani",    "Petroske", "Kyler",    "Marco",    "Rosa",   "Santos",  "Astrid",   "Elvis",    "Mueller",
      "Ryan",    "Komatsu",  "Vladimir", "Yank",     "Albert", "Maxwell", "Daria",    "Ethan",    "Jake",
      "Holm",    "Tobiass",  "Karen",    "David",    "Moly",   "Charlie", "Bruno",    "Dayanara", "Blanca",
      "Juan",    "Jose",     "Sthepen",  "Tim",      "Xuan",   "Alex",    "Jenskin",  "Boris",    "Morrison",
      "Blaga",   "Umer",     "Eva",      "Grace",    "Park",   "Jesper",  "Kim",      "Karl",     "Knut",
      "Rusell",  "Elmer",    "Ricardo",  "Bertha",   "Ferris", "Mateo",   "Ronaldo",  "Amy",      "Ariana",
      "Marlene", "Alfred",   "Andy",     "Calvin",   "Ron",    "Bill"};
};

}  // namespace vekt
