#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quendira {

// The cipher library refused a step; its what() names the step.
class Sha256Fehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SHA-256 for everything the program names by its content: a chunk's hash for the service, a
// model file against its catalogue entry, the on-device transcript's cache key. Every step of the
// cipher library is checked, so that a refusal throws instead of handing on the digest of
// whatever the buffer held. One-shot through `von`/`hexVon`, streamed through an object:
//
//   Sha256 summe;
//   summe.dazu(teil1);
//   summe.dazu(teil2);
//   std::string hex = Sha256::hex(summe.ende());
class Sha256 {
public:
    using Wert = std::array<std::uint8_t, 32>;

    Sha256();  // throws Sha256Fehler
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void dazu(std::span<const std::uint8_t> daten);
    void dazu(std::string_view text);
    Wert ende();  // once; the object takes nothing more afterwards

    static Wert von(std::span<const std::uint8_t> daten);
    static std::string hexVon(std::span<const std::uint8_t> daten);
    static std::string hex(const Wert& wert);  // 64 lower-case hex digits

private:
    struct Freigabe {
        void operator()(evp_md_ctx_st* kontext) const;
    };
    std::unique_ptr<evp_md_ctx_st, Freigabe> kontext_;
};

}  // namespace quendira
