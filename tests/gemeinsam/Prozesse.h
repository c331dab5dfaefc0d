#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quendira::test {

// The processes below a process, read from /proc: its children, theirs, and so on.
std::vector<pid_t> nachkommen(pid_t pid);

// The process's command name as the kernel keeps it (at most 15 characters), empty once it has
// gone.
std::string prozessName(pid_t pid);

// The process exists and has not ended (an ended one that no one has reaped yet has).
bool prozessLaeuft(pid_t pid);

// The process has mapped a file whose path contains `teil` (a library, say).
bool hatGeladen(pid_t pid, const std::string& teil);

// The processes below `pid` that run a web engine: its renderer and GPU processes, and the
// program's portal process, which carries the engine itself.
std::vector<pid_t> webEngineProzesse(pid_t pid);

// The program's portal processes (PortalProzess.h): those below it that run quendira-portalfenster.
std::vector<pid_t> portalProzesse(pid_t programm);

}  // namespace quendira::test
