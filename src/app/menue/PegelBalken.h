#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace quendira {

// One input level as a named bar: the name in a column of 64 pixels at Qt's own font (wider
// with the desktop's font, and never narrower than the name), then a capsule track filled in
// grey-blue to the level's share. Its accessibility text is the level in percent.
class PegelBalken : public QWidget {
public:
    PegelBalken(const QString& name, QWidget* eltern = nullptr);

    void setzeWert(float wert);  // 0 to 1; outside values are held at the ends
    float wert() const { return wert_; }
    // The filled width for a track of `breite` pixels.
    int fuellBreite(int breite) const;
    QString zugangsWert() const;
    // Both names in columns of one width, so that the two tracks start at the same place.
    void angleichen(PegelBalken& anderer);

private:
    class Spur;
    float wert_ = 0;
    QLabel* schild_;
    QWidget* balken_;
};

}  // namespace quendira
