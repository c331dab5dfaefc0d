// The prompts on the notification service the desktop runs (dunst, on the test session's bus):
// a prompt whose question no longer applies is withdrawn there, by CloseNotification, which the
// service answers with NotificationClosed, reason 3.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <unistd.h>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/hinweis/DesktopHinweis.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

// The service's NotificationClosed signals as the session bus carries them, read by dbus-monitor:
// "member=NotificationClosed" and then the id and the reason, each on a line "   uint32 N".
class Schliessungen {
public:
    Schliessungen() {
        monitor_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--session"),
                        QStringLiteral("type='signal',interface='org.freedesktop.Notifications',"
                                       "member='NotificationClosed'")});
        // Its first words (the bus's NameAcquired) come once it listens.
        static_cast<void>(QTest::qWaitFor([&] { return monitor_.bytesAvailable() > 0; }, 10000));
    }
    ~Schliessungen() {
        monitor_.kill();
        monitor_.waitForFinished(5000);
    }
    // The reason the service gave for closing notice `id`, once it came.
    std::optional<uint> grund(uint id) {
        text_ += QString::fromUtf8(monitor_.readAllStandardOutput());
        const QStringList zeilen = text_.split('\n');
        for (qsizetype i = 0; i + 2 < zeilen.size(); ++i) {
            if (!zeilen[i].contains(QStringLiteral("member=NotificationClosed"))) continue;
            const QString wer = zeilen[i + 1].trimmed(), warum = zeilen[i + 2].trimmed();
            if (wer == QStringLiteral("uint32 %1").arg(id) && warum.startsWith(QStringLiteral("uint32 ")))
                return warum.mid(7).toUInt();
        }
        return std::nullopt;
    }

private:
    QProcess monitor_;
    QString text_;
};

enum class Weg { aufnahme, terminVorbei, appWeg, programmEnde };

struct Fall {
    const char* name;
    const char* anfrage;  // "termin" or "meeting"
    Weg weg;
};

class HinweisAmDienst : public ::testing::TestWithParam<Fall> {
protected:
    void SetUp() override {
        qtAnwendung();
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::sessionBus());
        ASSERT_TRUE(bus_->isConnected());
        ASSERT_TRUE(bus_->interface()->isServiceRegistered("org.freedesktop.Notifications").value())
            << "kein Mitteilungsdienst auf dem Bus der Sitzung";
        welt_.vorgaben->setze("meetingsErkennen", true);
        Mitwirkende teile = welt_.teile();
        teile.hinweisgeber = [this](AppModell& m) -> std::unique_ptr<MeetingHinweis> {
            DesktopHinweis::Optionen o;
            o.erkennen = [this] { return mikrofon_; };
            auto h = std::make_unique<DesktopHinweis>(m, o);
            hinweis_ = h.get();
            return h;
        };
        modell_ = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt_.ruhe(*modell_);
        modell_->setzeToken(std::string("tok"));
    }
    void TearDown() override {
        if (modell_) welt_.ruhe(*modell_);
        modell_.reset();
    }

    std::unique_ptr<QDBusConnection> bus_;
    Schliessungen schliessungen_;
    test::ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    DesktopHinweis* hinweis_ = nullptr;
    std::optional<std::string> mikrofon_;
};

TEST_P(HinweisAmDienst, FrageGehtWennSieNichtMehrGilt) {
    const Fall& fall = GetParam();
    Termin termin;
    termin.id = "t-1";
    // The service stacks notices of the same text into one: tests that run beside this one on
    // the same service get texts of their own.
    const std::string eigen = std::string(fall.name) + " " + std::to_string(::getpid());
    termin.title = "Planung " + eigen;
    termin.start = modell_->uhr().jetzt() + 2s;
    termin.end = termin.start + 30min;
    termin.joinUrl = "https://meet.example/abc";
    if (std::string(fall.anfrage) == "termin") {
        modell_->setzeTermine({termin});
        welt_.vorstellen(*modell_, 3s);
    } else {
        mikrofon_ = "Zoom " + eigen;
        for (int i = 0; i < 2; ++i) hinweis_->pruefen();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return hinweis_->gezeigt(fall.anfrage).has_value(); }, 10000))
        << "keine Frage gezeigt";
    const uint id = *hinweis_->gezeigt(fall.anfrage);
    // Still there while it applies: a tick later, nothing was withdrawn.
    welt_.vorstellen(*modell_, 3s);
    QTest::qWait(200);
    EXPECT_EQ(schliessungen_.grund(id), std::nullopt) << "zu früh zurückgezogen";

    switch (fall.weg) {
        case Weg::aufnahme:
            ASSERT_EQ(welt_.aufnehmen(*modell_), std::nullopt);
            break;
        case Weg::terminVorbei:
            welt_.vorstellen(*modell_, 31min);
            break;
        case Weg::appWeg:
            mikrofon_.reset();
            hinweis_->pruefen();
            break;
        case Weg::programmEnde:
            welt_.ruhe(*modell_);
            modell_.reset();
            break;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return schliessungen_.grund(id).has_value(); }, 10000))
        << "die Frage blieb stehen";
    EXPECT_EQ(schliessungen_.grund(id), std::optional<uint>(3)) << "nicht vom Programm zurückgezogen";
}

void PrintTo(const Fall& fall, std::ostream* aus) {
    *aus << fall.name;
}

INSTANTIATE_TEST_SUITE_P(Faelle, HinweisAmDienst,
                         ::testing::Values(Fall{"TerminDannAufnahme", "termin", Weg::aufnahme},
                                           Fall{"TerminVorbei", "termin", Weg::terminVorbei},
                                           Fall{"TerminUndProgrammende", "termin", Weg::programmEnde},
                                           Fall{"MeetingDannAufnahme", "meeting", Weg::aufnahme},
                                           Fall{"MeetingAppWeg", "meeting", Weg::appWeg},
                                           Fall{"MeetingUndProgrammende", "meeting", Weg::programmEnde}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendira
