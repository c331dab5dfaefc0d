#pragma once

#include <string>

#include <QAbstractButton>
#include <QString>

class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quendira {

class Abgekuerzt;

// The popover's own small widgets, shared by its sections; sizes and colours come from
// `Gestaltung`.
namespace MenueBausteine {

// The popover's width at Qt's own 9 pt font (`MenueView::breite` follows the desktop's).
inline constexpr int breite = 340;

inline QString q(const std::string& t) {
    return QString::fromStdString(t);
}

// A label at `faktor` of the body text, in the secondary colour if `neben`.
QLabel* textZeile(const QString& inhalt, QWidget* eltern, double faktor, bool neben, bool umbrechen,
                  const char* name = nullptr);

// A one-line label shortened at its end.
Abgekuerzt* kurzZeile(const QString& inhalt, QWidget* eltern, double faktor, bool neben, const char* name);

// A symbol of `groesse` pixels in `farbe`; its name stays on the label for the tests.
QLabel* symbolBild(const char* name, const QColor& farbe, int groesse, QWidget* eltern);

QPushButton* knopf(const QString& inhalt, QWidget* eltern, const char* name, const char* symbolName = nullptr,
                   bool klein = false);

// A button that reads as a link.
QPushButton* verweis(const QString& inhalt, QWidget* eltern, const char* name);

// A button over a whole row, drawn plain; its content is laid out by its own layout.
class Zeile : public QAbstractButton {
public:
    explicit Zeile(QWidget* eltern);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

// Children of a row let clicks through to the row.
void durchlassen(QWidget* zeile);

// Empties a section. The widgets go later, since one of them may be the button whose click
// changed the model and brought us here.
void leeren(QWidget* bereich);

// A column without margins.
QVBoxLayout* saeule(QWidget* w, int abstand);

// A named widget holding such a column.
QWidget* bereich(QWidget* eltern, const char* name, int abstand);

}  // namespace MenueBausteine

}  // namespace quendira
