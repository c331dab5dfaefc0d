#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quendira {

// The signed-in user and the company (tenant) with the company's rules for transcription
// routes and live functions. The rules are also kept with each account in the accounts file,
// so `Wege` and `Live` can be written as well as read.
struct Ich {
    struct Nutzer {
        std::string id;
        std::optional<std::string> name;
        std::optional<std::string> email;
    };

    struct Wege {
        struct Art {
            std::vector<std::string> erlaubt;  // route names in the service's order
            std::string standard;
            bool operator==(const Art&) const = default;
        };

        Art transkription;
        bool nutzerWaehlt = false;
        bool nurGeraet = false;
        std::optional<std::map<std::string, std::string>> hinweis;        // by language code
        std::optional<std::map<std::string, std::string>> hinweisGeraet;  // the same, on-device only

        // "geraet" is the only route the program itself interprets: transcription here.
        bool geraetErlaubt() const;
        // The first allowed route that is not "geraet"; `standard` plays no part.
        std::optional<std::string> serverWeg() const;
        bool operator==(const Wege&) const = default;
    };

    struct Live {
        bool transkript = false;
        bool fragen = false;
        Live() = default;
        Live(bool transkript_, bool fragen_) : transkript(transkript_), fragen(fragen_) {}
        bool operator==(const Live&) const = default;
    };

    struct Mandant {
        std::string id;
        std::optional<std::string> name;
        std::optional<Wege> wege;
        std::optional<Live> live;
    };

    Nutzer user;
    Mandant tenant;

    // Strict: a missing or mistyped required field anywhere fails the whole record with a
    // `JsonStreng::LeseFehler`; optional fields may be missing or null.
    static Ich ausJson(const nlohmann::json& json);
    static Wege wegeAusJson(const nlohmann::json& json);
    static Live liveAusJson(const nlohmann::json& json);
};

// Absent optional fields are left out, never written as null.
nlohmann::json alsJson(const Ich::Wege& wege);
nlohmann::json alsJson(const Ich::Live& live);

}  // namespace quendira
