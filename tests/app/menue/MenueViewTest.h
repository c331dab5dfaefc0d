/*
 * Builds an AppModell on a fixed clock and a fake recorder and gives tests the means to drive the
 * popover and read it back. SetUp leaves a settled model but no window, so a test calls oeffnen
 * before teil, alle, imBereich or sichtbar, which go through the window's view. aufnehmen,
 * anmelden and auffrischen let the model come to rest before they return, so what a test reads
 * next is the settled state. The recorder's state, the browser record and `live` belong to the
 * fixture and can be changed while the popover is open.
 */
#pragma once

// The fixture of the popover's view tests (MenueView*Test.cpp): a model on the world's parts at a
// fixed local clock, the popover opened as a window on it, and lookups of its parts by object
// name; the menus read as lines.

#include "app/menue/MenueView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/aussehen/Abgekuerzt.h"
#include "app/menue/MenueFenster.h"
#include "app/modell/Rekorderzugang.h"
#include "gemeinsam/MerkBrowser.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira::test {

// Whatever a test leaves out stays absent rather than empty, and the last member of Konto is not
// settable here.
inline Konto konto(std::string server, std::string user, std::optional<std::string> name = std::nullopt,
                   std::optional<std::string> email = std::nullopt,
                   std::optional<std::string> firma = std::nullopt,
                   std::optional<Ich::Wege> wege = std::nullopt) {
    return Konto{std::move(server), std::move(user), std::move(name), std::move(email),
                 std::move(firma),  std::move(wege), std::nullopt};
}

inline const Konto anna = konto("https://a.example/", "1", "Anna", "anna@a.example", "Firma A");

// The menu as lines: "—" a separator, "*" an entry with a symbol, "(aus)" a disabled one,
// a submenu with its entries in brackets.
inline QStringList menueZeilen(QMenu* menue) {
    QStringList zeilen;
    for (QAction* a : menue->actions()) {
        if (a->isSeparator()) {
            zeilen << QStringLiteral("—");
            continue;
        }
        // The marks follow a fixed order: symbol, text, state, submenu. A disabled "Start" with a
        // symbol and a submenu of A and B reads "* Start (aus) [A; B]".
        QString zeile = (a->icon().isNull() ? QString() : QStringLiteral("* ")) + a->text();
        if (!a->isEnabled()) zeile += QStringLiteral(" (aus)");
        if (a->menu())
            zeile += QStringLiteral(" [") + menueZeilen(a->menu()).join(QStringLiteral("; ")) + ']';
        zeilen << zeile;
    }
    return zeilen;
}

// Matches the whole text and returns the first hit, or null if there is none. Submenus are not
// searched; pass their own menu for that.
inline QAction* eintrag(QMenu* menue, const QString& text) {
    for (QAction* a : menue->actions())
        if (a->text() == text) return a;
    return nullptr;
}
class MenueViewTest : public ::testing::Test {
protected:
    // Clock and device have to be replaced before welt.teile() collects the parts that the model
    // is built from.
    void SetUp() override {
        qtAnwendung();
        // Dates and numbers would otherwise be formatted by the machine's locale; TearDown puts
        // the system's one back.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // 18 December, 15:00 on the local clock, so the event times read the same everywhere.
        welt.uhr = std::make_shared<TestUhr>(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(QDateTime(QDate(2026, 12, 18), QTime(15, 0)).toMSecsSinceEpoch())));
        welt.geraet = std::make_shared<test::MerkGeraet>(welt.ereignisse);
        Mitwirkende t = welt.teile();
        // The capture copies the shared pointer, so whichever recorder the model asks for works on
        // the same AufnahmeLage that the test holds.
        t.rekorder = [lage = rekorder](const RekorderAuftrag&) {
            return std::make_unique<test::MerkRekorder>(lage);
        };
        modell = std::make_unique<AppModell>(t, Befehlszeile{{"quendira"}});
        welt.ruhe(*modell);
    }
    // The window was built on the model and so goes first; pending work then runs out while the
    // model still exists.
    void TearDown() override {
        fenster.reset();
        welt.ruhe(*modell);
        modell.reset();
        QLocale::setDefault(QLocale::system());
    }

    // The returned view lives until the next call or TearDown. `live` is read when the popover
    // asks, so a test may flip it after opening.
    MenueView& oeffnen() {
        MenueView::Zugang zugang;
        zugang.liveLaeuft = [this] { return live; };
        zugang.oeffnen = browser.oeffnen();
        // Counts instead of quitting, and notes the model's state at that moment, which shows
        // whether a recording had already ended by then.
        zugang.programmEnde = [this] {
            ++programmEnden;
            zustandBeimEnde = modell->zustand();
        };
        fenster = std::make_unique<MenueFenster>(*modell, zugang);
        fenster->zeigenAlsFenster();
        welt.ruhe(*modell);
        return *fenster->view();
    }
    // Null if the name is missing or belongs to a widget that is not a T.
    template <typename T = QWidget>
    T* teil(const char* name) const {
        return fenster->view()->findChild<T*>(QString::fromLatin1(name));
    }
    template <typename T = QWidget>
    QList<T*> alle(const char* name) const {
        QCoreApplication::processEvents();  // sections rebuilt just now show their rows
        QList<T*> liste;
        for (T* w : fenster->view()->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisibleTo(fenster->view())) liste << w;
        return liste;
    }
    // The area itself must exist, since its pointer is used unchecked.
    template <typename T = QWidget>
    T* imBereich(const char* bereich, const char* name) const {
        return teil(bereich)->findChild<T*>(QString::fromLatin1(name));
    }
    bool sichtbar(const char* name) const {
        QWidget* w = teil(name);
        return w && w->isVisibleTo(fenster->view());
    }
    // The visible texts of a widget's labels in order of the widget tree.
    static QStringList texte(QWidget* bereich) {
        QCoreApplication::processEvents();
        QStringList liste;
        // A missing or hidden area reads like one without text, so an empty list alone does not
        // prove that the area is there.
        if (!bereich || !bereich->isVisible()) return liste;
        for (QLabel* l : bereich->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(bereich)) continue;
            auto* kurz = dynamic_cast<Abgekuerzt*>(l);
            const QString t = kurz ? kurz->vollText() : l->text();
            if (!t.isEmpty()) liste << t;
        }
        return liste;
    }
    QStringList texte(const char* bereich) const { return texte(teil(bereich)); }
    QStringList knoepfe(QWidget* bereich) const {
        QCoreApplication::processEvents();
        QStringList liste;
        for (QPushButton* k : bereich->findChildren<QPushButton*>())
            if (k->isVisibleTo(bereich)) liste << k->text();
        return liste;
    }
    // Signs the accounts in, each with a token in the keychain, and makes one of them active.
    void anmelden(const std::vector<Konto>& konten, std::size_t aktiv = 0) {
        for (const auto& k : konten) welt.anmelden(*modell, k, false);
        // at() throws for an index outside the list, which includes any index into an empty list.
        AppModellPruefer::aktivSetzen(*modell, konten.at(aktiv).id());
        welt.ruhe(*modell);
    }
    void aufnehmen(const std::string& titel = "Planung") {
        // The coroutine takes model and title as parameters, because those are copied into its
        // frame; captures would die with the temporary lambda at the first suspension.
        nebenher([](AppModell* m, std::string t) -> QCoro::Task<> {
            auto start = m->starten(t, true, std::nullopt, std::nullopt, std::nullopt);
            co_await start;
        }(modell.get(), titel));
        welt.ruhe(*modell);
        // A failed ASSERT leaves this helper only; the calling test runs on unless it checks for
        // fatal failures itself.
        ASSERT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    }
    void auffrischen() {
        nebenher(modell->aktualisieren());
        welt.ruhe(*modell);
    }
    // `ab` counts from the fixture's clock and may be negative: at 15:00, -10 min gives an event
    // from 14:50 to 15:20.
    Termin termin(std::string id, std::string titel, Uhr::Dauer ab) const {
        using namespace std::chrono_literals;
        Termin t;
        t.id = std::move(id);
        t.title = std::move(titel);
        t.start = welt.uhr->jetzt() + ab;
        t.end = t.start + 30min;
        return t;
    }

    test::ModellAufbau welt;
    std::shared_ptr<test::AufnahmeLage> rekorder = std::make_shared<test::AufnahmeLage>();
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<MenueFenster> fenster;
    test::MerkBrowser browser;
    int programmEnden = 0;
    // Means something only once programmEnden is above 0, since ruhe is also the starting value.
    AufnahmeZustand zustandBeimEnde = AufnahmeZustand::ruhe;
    bool live = false;
};

}  // namespace quendira::test
