#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quendira {

struct Befehlszeile;
class DateiFehler;

// A start that cannot go on says why in a message window as well as on standard error: started
// from the menu or at login, nobody reads the program's standard error, and without the window
// the program would just not appear. Test runs (the scripted run's flags) keep to the error
// line, so no window waits there for a click that never comes. The window says what happened and
// what the user can do; `einzelheiten`, the technical reason as the log has it, sits behind its
// details button. Returns when the user has closed the window.
void startfehlerZeigen(const Befehlszeile& befehle, const std::string& grund,
                       const std::string& einzelheiten = {});

// What the window says when the data root's lock cannot be taken, by the system's reason.
std::string sperrfehlerText(const DateiFehler& fehler, const std::filesystem::path& wurzel);

// What the window says when the running program did not take the hand-over: `fremd` when
// another user listens in its place; `halter` the running program's process, where known.
std::string uebergabefehlerText(bool fremd, std::optional<int> halter);

}  // namespace quendira
