#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quendira {

// The error of capture, AAC encoding and m4a assembly: the step that failed and the status the
// library or sound server gave (-1 where there is none). Its text is what the user sees when a
// recording cannot start, so it stays one short German line.
class RekorderFehler : public std::runtime_error {
public:
    RekorderFehler(std::string schritt, std::int32_t status);

    const std::string& schritt() const { return schritt_; }
    std::int32_t status() const { return status_; }

private:
    std::string schritt_;
    std::int32_t status_;
};

}  // namespace quendira
