#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractScrollArea>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>

#include "app/live/LiveRegeln.h"

namespace quendira {

// The live window's merged list of transcript lines and questions, for a whole meeting.
// Widgets exist only for the rows in view and are handed from row to row as the list scrolls;
// each row's height is measured once for its content and the list's width. A refresh compares
// the new entries with the shown ones by identity and content, so a new line costs one
// measurement and the rows in view, however long the transcript is.
class LiveListe : public QAbstractScrollArea {
public:
    explicit LiveListe(QWidget* eltern = nullptr);
    ~LiveListe() override;

    // The entries in the order shown; unchanged entries keep their measured height.
    void setzen(std::vector<LiveRegeln::Eintrag> eintraege);
    // The text shown while the list is empty.
    void setzeHinweis(const QString& hinweis);
    // To the end of the list; animated with a short ease-out, or at once.
    void nachUnten(bool animiert);

    // Links of answers, only http and https reach it.
    std::function<void(const QString&)> linkGeklickt;

    std::size_t anzahl() const { return reihen_.size(); }
    // Row widgets built at the moment (those in view), and the index of the last one in view.
    std::size_t gebaut() const;
    std::size_t letzteSichtbare() const;
    // The widget that shows the entry with this id, while it is in view.
    QWidget* reiheFuer(const std::string& id) const;
    // The total height of all rows with their spacing.
    int inhaltsHoehe() const;
    bool amEnde() const;
    QLabel* hinweisText() const { return hinweis_; }

    static constexpr int abstand = 10;  // between rows
    static constexpr int rand = 10;     // left, right, top and bottom

protected:
    void resizeEvent(QResizeEvent* ereignis) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* ereignis) override;
    bool viewportEvent(QEvent* ereignis) override;

public:
    class Reihe;  // a row widget: a line or a question bubble

private:
    struct Eintrag {
        LiveRegeln::Eintrag inhalt;
        int hoehe = -1;      // at the list's width: measured, or estimated until it comes into view
        bool genau = false;  // `hoehe` is measured
    };

    int breite() const;
    void ausmessen();
    int schaetzen(const LiveRegeln::Eintrag& e, int breite);
    int messen(const LiveRegeln::Eintrag& e, int breite);
    void bereich();
    void anordnen();
    Reihe* nimm(const LiveRegeln::Eintrag& e);
    void gib(Reihe* r);

    std::vector<Eintrag> reihen_;
    std::vector<int> oben_;  // top of each row in the content, before scrolling
    int gesamt_ = 0;
    int gemessenBei_ = -1;
    bool folgen_ = true;   // at the end: stays there when the height or the view changes
    bool ordnet_ = false;  // placing rows; its own scrolling is not the user's
    int einzeilig_ = -1;   // a one-line transcript row at `gemessenBei_`
    std::unordered_map<std::string, Reihe*> sichtbar_;  // by entry id
    std::size_t bis_ = 0;                               // one past the last row in view
    std::vector<Reihe*> freiZeilen_;
    std::vector<Reihe*> freiFragen_;
    std::unique_ptr<Reihe> messZeile_;
    std::unique_ptr<Reihe> messFrage_;
    QLabel* hinweis_ = nullptr;
    QPointer<QPropertyAnimation> gleiten_;
};

}  // namespace quendira
