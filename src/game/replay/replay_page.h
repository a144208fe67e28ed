// The replay as one self-contained HTML page: no network, every script and style inline.
//
// A top-down map (terrain shaded from the heightfield, buildings), the zone's circle and the next
// one, the airplane's line, crates and drops, every participant as a dot with heading, name and
// health (the dead crossed out), the kill feed and the placement so far, a scrubber with play/pause
// and speed, a follow-this-player choice, and the match report as a table.
//
// Names travel as data (a JSON block, "<" escaped) and are shown as text, never as markup, so a nick
// name cannot add script to the page. For automated checks the page exposes `window.vektReplay`:
// seek(t), state() (time, dots, zone diameter, feed lines) and the number of frames drawn; opened as
// "page.html#probe=10,60" it writes the states at those times into a <pre id="probe"> as JSON, so a
// headless browser's DOM dump carries them.
#pragma once

#include <filesystem>
#include <string>

#include "game/replay/replay_format.h"

namespace vekt {

std::string ReplayPageHtml(const Replay& replay);
bool WriteReplayPage(const Replay& replay, const std::filesystem::path& path, std::string& error);

}  // namespace vekt
