#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace quendira::test {

// Runs the rest of a scope under umask 000, where only the modes a program asks for itself
// remain; the previous mask comes back at the end.
class OffeneUmaske {
public:
    OffeneUmaske() : alt_(::umask(0)) {}
    ~OffeneUmaske() { ::umask(alt_); }
    OffeneUmaske(const OffeneUmaske&) = delete;
    OffeneUmaske& operator=(const OffeneUmaske&) = delete;

private:
    mode_t alt_;
};

// The permission bits of a file or folder (not following a last link); 0 when it is missing.
inline unsigned modus(const std::filesystem::path& pfad) {
    struct stat info {};
    if (::lstat(pfad.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

}  // namespace quendira::test
