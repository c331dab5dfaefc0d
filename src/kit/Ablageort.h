#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The user's home folder: HOME when it holds an absolute path, else the account's entry in
// the password database; empty when neither names one.
std::filesystem::path heim();

// The user's private folder for locks between the user's own processes, whatever data root each
// uses: "Quendira" in $XDG_RUNTIME_DIR when that is absolute, else in $XDG_CONFIG_HOME (default
// ~/.config). Created with mode 0700 when missing; not cached.
std::filesystem::path sperrordner();

// Why a folder must not hold the program's files (`was` names it in the text): it is not a
// folder, belongs to another user or is open to group or others; or a folder on the way to it
// (links followed) belongs to another user than the user or root, or others may write it without
// its sticky bit, so that they could swap the folder for one of theirs. None when it is fine, or
// when it does not exist and the way to it is.
std::optional<std::string> ungeeignet(const std::filesystem::path& ordner, std::string_view was);

}  // namespace Ablageort
}  // namespace quendira
