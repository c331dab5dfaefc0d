#pragma once

#include <filesystem>

namespace quendira {

// The one folder under which the program keeps everything it stores in files. Resolved once:
// `QUENDIRA_DATEN` when set and not empty, else `$XDG_DATA_HOME/Quendira` (default
// ~/.local/share/Quendira). Components that tests build on their own root take a path instead.
namespace Ablageort {

std::filesystem::path wurzel();     // created with mode 0700 on first use; never fails
std::filesystem::path aufnahmen();  // not created here
std::filesystem::path offen();      // not created here

// The resolution without the process-wide cache, for tests of the rule itself.
std::filesystem::path ermitteln();

}  // namespace Ablageort
}  // namespace quendira
