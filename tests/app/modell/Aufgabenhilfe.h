#pragma once

// Runs a model task from a test: the test starts it, lets the Qt loop run and reads `fertig`.

#include <optional>

#include <QCoro/QCoroTask>

namespace quendira {

template <typename T>
QCoro::Task<> merken(QCoro::Task<T> aufgabe, std::optional<T>& ziel, bool& fertig) {
    ziel = co_await std::move(aufgabe);
    fertig = true;
}

inline QCoro::Task<> abwarten(QCoro::Task<> aufgabe, bool& fertig) {
    co_await std::move(aufgabe);
    fertig = true;
}

}  // namespace quendira
