// A short headless scene that exercises the runtime end to end.
#pragma once

namespace vekt {

// Runs the smoke scene; with `banner` first prints the version and the subcommands. Answers the
// program's exit status.
int RunSmoke(bool banner);

}  // namespace vekt
