#pragma once

#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace quendira {

// What the program knows about itself; any of it may be missing.
struct Programminfo {
    std::optional<std::string> fassung;
    std::optional<std::string> build;
    std::optional<std::string> rechte;  // copyright text, shown as it stands
    static Programminfo eingebaut();
};

// The about window "Über Quendira": mark, name, version, rights, links and the log for support.
class UeberFenster : public QWidget {
    Q_OBJECT

public:
    // `zeigen` reveals a file in the file manager; `jahr` is the current year; `oeffnen` takes
    // a link to the browser (the label opens it itself without one).
    UeberFenster(std::optional<Programminfo> info, std::filesystem::path wurzel, int jahr,
                 std::function<void(const QString&)> zeigen, std::function<void(const QUrl&)> oeffnen = {},
                 QWidget* parent = nullptr);

    static QString fassungsZeile(const std::optional<Programminfo>& info);
    static QString rechteZeile(const std::optional<Programminfo>& info, int jahr);

    QLabel* fassung() const { return fassung_; }
    QLabel* verweise() const { return verweise_; }
    QPushButton* protokollKnopf() const { return protokoll_; }

private:
    QLabel* fassung_;
    QLabel* rechte_;
    QLabel* verweise_;
    QPushButton* protokoll_;
};

}  // namespace quendira
