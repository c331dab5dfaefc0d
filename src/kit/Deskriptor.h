#pragma once

#include <unistd.h>

#include <utility>

namespace quendira {

// An owned file descriptor that closes itself; -1 owns nothing. Where the close itself must be
// checked (the last step of a write), take the number with `freigeben` and close it there.
class Deskriptor {
public:
    Deskriptor() = default;
    explicit Deskriptor(int fd) : fd_(fd) {}
    ~Deskriptor() { schliessen(); }
    Deskriptor(Deskriptor&& andere) noexcept : fd_(std::exchange(andere.fd_, -1)) {}
    Deskriptor& operator=(Deskriptor&& andere) noexcept {
        if (this != &andere) {
            schliessen();
            fd_ = std::exchange(andere.fd_, -1);
        }
        return *this;
    }
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;

    int get() const { return fd_; }
    int freigeben() { return std::exchange(fd_, -1); }
    void schliessen() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace quendira
