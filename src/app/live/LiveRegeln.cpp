/*
 * Holds the rules behind the live window as free functions that build no widgets: which view
 * opens, what the status lines say, how transcript lines and questions merge into one list, and
 * how an answer's Markdown becomes HTML. The functions keep no state between calls, so results
 * depend on the arguments and the translated texts. `antwortHtml` runs one `Inline` object over
 * the answer; its methods share a single read position and call each other for nested markup.
 * `linkErlaubt` decides for both link forms whether an address becomes an anchor.
 */
#include "app/live/LiveRegeln.h"

#include <algorithm>

#include <QRegularExpression>
#include <QUrl>

#include "app/aussehen/Marke.h"
#include "kit/geraet/Modelle.h"

namespace quendira::LiveRegeln {

// Permission outranks a stored choice: an account without live transcripts gets the notes even if
// `wahl` says live. `hatStand` matters only while nothing has been chosen.
Ansicht gewaehlt(const std::optional<Konto>& aktiv, std::optional<Ansicht> wahl, bool hatStand) {
    if (!Konto::liveTranskriptErlaubt(aktiv)) return Ansicht::notizen;
    if (wahl) return *wahl;
    return hatStand ? Ansicht::live : Ansicht::notizen;
}

// The order decides which text wins. The recorder's state comes before the transcriber's, so a
// paused recording reads as paused even while a model loads or an error is set. The last return
// takes every remaining alternative of the variant.
QString statusText(const std::optional<LiveStand>& stand, AufnahmeZustand zustand) {
    if (!stand) return text("Aus. Einschalten in den Einstellungen, Allgemein.");
    if (zustand == AufnahmeZustand::ruhe)
        return text("Aufnahme beendet. Dieser Text wird nicht gespeichert.");
    if (zustand == AufnahmeZustand::pausiert) return text("Pausiert");
    const auto& fall = stand->zustand.fall;
    if (const auto* laden = std::get_if<LiveZustand::ModelleLaden>(&fall)) {
        return text("Modell wird geladen: ") + QString::fromStdString(Modelle::groesseText(laden->geladen)) +
               text(" von ") + QString::fromStdString(Modelle::groesseText(laden->gesamt));
    }
    if (const auto* fehler = std::get_if<LiveZustand::Fehler>(&fall))
        return text("Fehler: ") + QString::fromStdString(fehler->text);
    if (std::holds_alternative<LiveZustand::Startet>(fall)) return text("Startet …");
    if (std::holds_alternative<LiveZustand::Laeuft>(fall))
        return stand->mitWortliste ? text("Läuft auf diesem Computer, mit Wortliste")
                                   : text("Läuft auf diesem Computer");
    return text("Ausgesetzt, solange dieser Computer eine Aufnahme transkribiert");
}

QString notizStatus(AufnahmeZustand zustand) {
    return zustand == AufnahmeZustand::ruhe ? text("Keine Aufnahme. Notizen gehen während einer Aufnahme.")
                                            : text("Mit Zeitpunkt, in der Notiz unter Meine Notizen.");
}

// The reference points into this entry, so it must not outlive it.
const std::string& Eintrag::id() const {
    if (const auto* zeile = std::get_if<LiveZeile>(&inhalt)) return zeile->id;
    return std::get<LiveFrage>(inhalt).id;
}

// Line times count from `abMs`, question times are used as they are. With `abMs` 60000, a line
// starting at 2000 lands at 62000, after a question at 61000.
std::vector<Eintrag> verlauf(const LiveStand& stand, const std::vector<LiveFrage>& fragen,
                             std::int64_t abMs) {
    std::vector<Eintrag> liste;
    liste.reserve(stand.zeilen.size() + fragen.size());
    for (const auto& zeile : stand.zeilen)
        if (!zeile.echo) liste.push_back({zeile, abMs + zeile.startMs});
    for (const auto& frage : fragen) liste.push_back({frage, frage.beiMs});
    // Stable, because lines were added before questions: at equal times the line stays above the
    // question, and the order is the same on each refresh.
    std::stable_sort(liste.begin(), liste.end(),
                     [](const Eintrag& a, const Eintrag& b) { return a.zeitMs < b.zeitMs; });
    return liste;
}

// The key changes when another entry becomes last or a question gets its answer or error, for
// example from "z7|1" to "z7|2". More text in the same last line leaves it unchanged. An empty
// list without questions gives "|0".
std::string scrollSchluessel(const std::vector<Eintrag>& eintraege, const std::vector<LiveFrage>& fragen) {
    const auto fertig =
        std::count_if(fragen.begin(), fragen.end(), [](const LiveFrage& f) { return f.antwort || f.fehler; });
    return (eintraege.empty() ? std::string() : eintraege.back().id()) + "|" + std::to_string(fertig);
}

bool linkErlaubt(const QString& adresse) {
    const QUrl url(adresse, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

namespace {

// Inline Markdown over text that is escaped as it is copied out: nothing of the answer becomes
// markup except what the rules below make.
class Inline {
public:
    explicit Inline(const QString& quelle) : s_(quelle) {}

    QString alles() { return lauf(s_.size(), QString()); }

private:
    static QString escape(QChar c) {
        switch (c.unicode()) {
            case '<':
                return QStringLiteral("&lt;");
            case '>':
                return QStringLiteral("&gt;");
            case '&':
                return QStringLiteral("&amp;");
            case '"':
                return QStringLiteral("&quot;");
            case '\n':
                return QStringLiteral("<br>");
            default:
                return QString(c);
        }
    }

    // Copies up to `bis` or to the closing `ende` marker.
    QString lauf(qsizetype bis, const QString& ende) {
        // Every branch must move `i_` forward, or the loop would not end. Nested calls get the
        // position of their closing marker as `bis`, so inner markup cannot run past the outer
        // one.
        QString aus;
        while (i_ < bis) {
            if (!ende.isEmpty() && s_.mid(i_, ende.size()) == ende) return aus;
            const QChar c = s_[i_];
            if (c == '\\' && i_ + 1 < bis && QStringLiteral("\\`*_[]()!#~<>").contains(s_[i_ + 1])) {
                aus += escape(s_[i_ + 1]);
                i_ += 2;
            } else if (c == '`') {
                // A closing backtick at or beyond `bis` belongs to the surrounding text, so this
                // one is copied as a plain character. Inside the span, characters are only escaped
                // and markers stay visible.
                const auto zu = s_.indexOf('`', i_ + 1);
                if (zu < 0 || zu >= bis) {
                    aus += escape(c);
                    ++i_;
                    continue;
                }
                aus += QStringLiteral("<code>");
                for (auto k = i_ + 1; k < zu; ++k) aus += escape(s_[k]);
                aus += QStringLiteral("</code>");
                i_ = zu + 1;
            } else if (c == '~' && i_ + 1 < bis && s_[i_ + 1] == c) {
                aus += betont(QString(2, c), "s", bis);
            } else if (c == '<' && autoverweis(bis, aus)) {
                // On success `autoverweis` has already appended the link and moved `i_`. On
                // failure it changes neither, and "<" reaches the last branch as text.
                continue;
            } else if ((c == '*' || c == '_') && i_ + 1 < bis && s_[i_ + 1] == c) {
                // Double markers are tested before single ones, otherwise "**" would be read as
                // two openings of italics.
                aus += betont(QString(2, c), "b", bis);
            } else if (c == '*' || c == '_') {
                aus += betont(QString(1, c), "i", bis);
            } else if (c == '[' || (c == '!' && i_ + 1 < bis && s_[i_ + 1] == '[')) {
                aus += verweis(bis);
            } else {
                aus += escape(c);
                ++i_;
            }
        }
        return aus;
    }

    // For "**ab**" from position 0, `nach` is 2 and `zu` is 4; the inner run covers 2 to 4 and
    // `i_` ends at 6. If the pair does not hold, only the marker is written out and the caller
    // goes on behind it. So "_" in "snake_case" stays text.
    QString betont(const QString& marke, const char* tag, qsizetype bis) {
        const auto zu = s_.indexOf(marke, i_ + marke.size());
        const auto nach = i_ + marke.size();
        // Opens only before a non-blank, closes only after one, and "_" never inside a word.
        const bool offen = nach < bis && !s_[nach].isSpace() &&
                           !(marke[0] == '_' && i_ > 0 && s_[i_ - 1].isLetterOrNumber());
        if (!offen || zu < 0 || zu >= bis || zu == nach || s_[zu - 1].isSpace()) {
            i_ += marke.size();
            QString roh;
            for (QChar c : marke) roh += escape(c);
            return roh;
        }
        i_ += marke.size();
        const QString innen = lauf(zu, QString());
        i_ = zu + marke.size();
        return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), innen);
    }

    // "<https://…>": the address itself as its link text. Anything else after "<" is text.
    bool autoverweis(qsizetype bis, QString& aus) {
        const auto zu = s_.indexOf('>', i_ + 1);
        if (zu < 0 || zu >= bis) return false;
        const QString adresse = s_.mid(i_ + 1, zu - i_ - 1);
        if (adresse.isEmpty() || adresse.contains(QRegularExpression(QStringLiteral("[\\s<]"))) ||
            !linkErlaubt(adresse))
            return false;
        QString sichtbar;
        for (QChar c : adresse) sichtbar += escape(c);
        // The href takes the encoded address, escaped again for HTML, so "&" in a query becomes
        // "&amp;" and a quote cannot end the attribute.
        aus += QStringLiteral("<a href=\"%1\">%2</a>")
                   .arg(QString(QUrl(adresse).toEncoded()).toHtmlEscaped(), sichtbar);
        i_ = zu + 1;
        return true;
    }

    // The ")" that closes an address opened at `auf`, with balanced parentheses inside it
    // (".../wiki/Bank_(Sitz)"); -1 when there is none before `bis`.
    qsizetype adressEnde(qsizetype auf, qsizetype bis) const {
        // `auf` lies behind the opening parenthesis, so depth 0 means the link's own. In
        // "Bank_(Sitz))" the first ")" lowers the depth from 1 to 0 and the second is returned.
        int tiefe = 0;
        for (qsizetype k = auf; k < bis; ++k) {
            if (s_[k] == '\\' && k + 1 < bis) {
                ++k;
                continue;
            }
            if (s_[k] == '(')
                ++tiefe;
            else if (s_[k] == ')' && tiefe-- == 0)
                return k;
        }
        return -1;
    }

    QString verweis(qsizetype bis) {
        const bool bild = s_[i_] == '!';
        const auto auf = i_ + (bild ? 1 : 0);
        const auto zuText = s_.indexOf(']', auf + 1);
        if (zuText < 0 || zuText + 1 >= bis || s_[zuText + 1] != '(') {
            const auto c = s_[i_];
            ++i_;
            return escape(c);
        }
        const auto zuAdresse = adressEnde(zuText + 2, bis);
        if (zuAdresse < 0) {
            const auto c = s_[i_];
            ++i_;
            return escape(c);
        }
        const QString adresse = s_.mid(zuText + 2, zuAdresse - zuText - 2).trimmed();
        // Goes back to the link text, which may hold emphasis or code, then jumps over the
        // address.
        i_ = auf + 1;
        const QString innen = lauf(zuText, QString());
        i_ = zuAdresse + 1;
        if (bild || !linkErlaubt(adresse)) return innen;  // images and other schemes: their text only
        // Both values go in with one `arg` call: in a chain, the "%2" of an encoded "%2F" would be
        // taken for a placeholder.
        return QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(QString(QUrl(adresse).toEncoded()).toHtmlEscaped(), innen);
    }

    QString s_;
    qsizetype i_ = 0;
};

}  // namespace

QString antwortHtml(const std::string& markdown) {
    // `pre-wrap` keeps runs of blanks, which HTML would otherwise collapse.
    return QStringLiteral("<span style=\"white-space: pre-wrap\">") +
           Inline(QString::fromStdString(markdown)).alles() + QStringLiteral("</span>");
}

}  // namespace quendira::LiveRegeln
