#pragma once

#include <filesystem>

namespace quendira {

// The work folder of one run, "arbeit/<UUID>" under the data root (0700), with a named pipe
// "aus.json" (0600) through which the recogniser hands over its result; `Lauf::starten` reads
// it. The folder goes away with `weg`, which the destructor also calls, so no failure path
// leaves it behind. A failure to make the pipe gives `LaufFehler::programm`.
class Rohr {
public:
    explicit Rohr(const std::filesystem::path& wurzel);
    Rohr();  // under the program's data root
    ~Rohr();
    Rohr(const Rohr&) = delete;
    Rohr& operator=(const Rohr&) = delete;

    const std::filesystem::path& ordner() const { return ordner_; }
    const std::filesystem::path& basis() const { return basis_; }  // the output stem for the child
    std::filesystem::path pfad() const;                            // basis + ".json", the pipe

    void weg();
    static void aufraeumen(const std::filesystem::path& wurzel);  // removes "arbeit" entirely
    static void aufraeumen();

private:
    std::filesystem::path ordner_;
    std::filesystem::path basis_;
};

}  // namespace quendira
