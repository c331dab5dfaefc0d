#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace quendira {

// One input level as a named bar: the name in a 64 pixel column, then a capsule track
// filled in grey-blue to the level's share. Its accessibility text is the level in percent.
class PegelBalken : public QWidget {
public:
    PegelBalken(const QString& name, QWidget* eltern = nullptr);

    void setzeWert(float wert);  // 0 to 1; outside values are held at the ends
    float wert() const { return wert_; }
    // The filled width for a track of `breite` pixels.
    int fuellBreite(int breite) const;
    QString zugangsWert() const;

private:
    class Spur;
    float wert_ = 0;
    QWidget* balken_;
};

}  // namespace quendira
