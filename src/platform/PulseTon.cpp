#include "platform/PulseTon.h"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <sys/time.h>

#include <mutex>

#include "kit/Protokoll.h"
#include "kit/erfassung/HostZeit.h"
#include "kit/erfassung/RekorderFehler.h"
#include "kit/erfassung/Tonsammler.h"
#include "platform/PulseSchleife.h"

namespace quendira {

namespace {

// Holds the main loop's lock for a scope.
class Sperre {
public:
    explicit Sperre(PulseSchleife& s) : s_(s) { s_.sperren(); }
    ~Sperre() { s_.entsperren(); }

private:
    PulseSchleife& s_;
};

struct Geraete {
    std::string ausgabe;  // default sink
    std::string eingabe;  // default source
};

}  // namespace

struct PulseTonsystem::Verbindung {
    std::optional<std::string> server;
    std::unique_ptr<PulseSchleife> schleife;
    pa_context* kontext = nullptr;

    ~Verbindung() {
        if (schleife) schleife->anhalten();
        if (kontext) {
            pa_context_disconnect(kontext);
            pa_context_unref(kontext);
        }
    }

    static void signal(pa_context*, void* s) { static_cast<PulseSchleife*>(s)->signal(); }

    // Without the lock: the main loop's thread, started once.
    void schleifeStarten() {
        if (!schleife) schleife = std::make_unique<PulseSchleife>();
    }

    // With the lock held: a ready context, made anew when the server went away.
    void bereit() {
        if (kontext && pa_context_get_state(kontext) == PA_CONTEXT_READY) return;
        if (kontext) {
            pa_context_set_state_callback(kontext, nullptr, nullptr);
            pa_context_disconnect(kontext);
            pa_context_unref(kontext);
        }
        kontext = pa_context_new(schleife->api(), "Quendira");
        if (!kontext) throw RekorderFehler("PulseAudio verbinden", -1);
        pa_context_set_state_callback(kontext, signal, schleife.get());
        if (pa_context_connect(kontext, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
            0)
            throw RekorderFehler("PulseAudio verbinden", pa_context_errno(kontext));
        for (;;) {
            const auto zustand = pa_context_get_state(kontext);
            if (zustand == PA_CONTEXT_READY) return;
            if (!PA_CONTEXT_IS_GOOD(zustand))
                throw RekorderFehler("PulseAudio verbinden", pa_context_errno(kontext));
            schleife->warten();
        }
    }

    // With the lock held: runs one operation to its end.
    void warten(pa_operation* op, const char* schritt) {
        if (!op) throw RekorderFehler(schritt, pa_context_errno(kontext));
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) schleife->warten();
        pa_operation_unref(op);
    }

    Geraete geraete() {
        struct Antwort {
            PulseSchleife* m;
            Geraete g;
        } a{schleife.get(), {}};
        warten(pa_context_get_server_info(
                   kontext,
                   [](pa_context*, const pa_server_info* i, void* z) {
                       auto* a = static_cast<Antwort*>(z);
                       if (i && i->default_sink_name) a->g.ausgabe = i->default_sink_name;
                       if (i && i->default_source_name) a->g.eingabe = i->default_source_name;
                       a->m->signal();
                   },
                   &a),
               "Standardgeräte lesen");
        return a.g;
    }
};

namespace {

struct Geraet {
    bool gefunden = false;
    std::string name;  // the source to record from
    pa_sample_spec format{};
    bool monitor = false;
};

// With the lock held: the monitor source of a sink, or a source itself.
Geraet ausgabeLesen(PulseTonsystem::Verbindung& v, const std::string& senke) {
    struct Antwort {
        PulseSchleife* m;
        Geraet g;
    } a{v.schleife.get(), {}};
    v.warten(pa_context_get_sink_info_by_name(
                 v.kontext, senke.c_str(),
                 [](pa_context*, const pa_sink_info* i, int ende, void* z) {
                     auto* a = static_cast<Antwort*>(z);
                     if (i && !ende) {
                         a->g.gefunden = true;
                         a->g.name = i->monitor_source_name ? i->monitor_source_name : "";
                         a->g.format = i->sample_spec;
                     }
                     if (ende) a->m->signal();
                 },
                 &a),
             "Standardausgabe lesen");
    return a.g;
}

Geraet eingabeLesen(PulseTonsystem::Verbindung& v, const std::string& quelle) {
    struct Antwort {
        PulseSchleife* m;
        Geraet g;
    } a{v.schleife.get(), {}};
    v.warten(pa_context_get_source_info_by_name(
                 v.kontext, quelle.c_str(),
                 [](pa_context*, const pa_source_info* i, int ende, void* z) {
                     auto* a = static_cast<Antwort*>(z);
                     if (i && !ende) {
                         a->g.gefunden = true;
                         a->g.name = i->name;
                         a->g.format = i->sample_spec;
                         a->g.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                     }
                     if (ende) a->m->signal();
                 },
                 &a),
             "Standardeingabe lesen");
    return a.g;
}

class PulseQuelle : public Tonquelle {
public:
    PulseQuelle(std::shared_ptr<PulseTonsystem::Verbindung> v, Spur spur, Tonsystem::Lieferung lieferung,
                Tonsystem::Aenderung stoerung)
        : v_(std::move(v)), spur_(spur), lieferung_(std::move(lieferung)), stoerung_(std::move(stoerung)) {}

    // With the lock held.
    void verbinden() {
        const bool system = spur_ == Spur::system;
        const Geraete g = v_->geraete();
        Geraet quelle;
        if (system) {
            if (g.ausgabe.empty()) throw RekorderFehler("Standardausgabe lesen", -1);
            quelle = ausgabeLesen(*v_, g.ausgabe);
            if (!quelle.gefunden || quelle.name.empty()) throw RekorderFehler("Standardausgabe lesen", -1);
        } else {
            // A monitor is the sound of an output, not a microphone.
            if (g.eingabe.empty()) throw RekorderFehler("Mikrofon hat kein Format", -1);
            quelle = eingabeLesen(*v_, g.eingabe);
            if (!quelle.gefunden || quelle.monitor || quelle.format.rate == 0 || quelle.format.channels == 0)
                throw RekorderFehler("Mikrofon hat kein Format", -1);
        }
        pa_sample_spec muster{PA_SAMPLE_FLOAT32NE, quelle.format.rate, quelle.format.channels};
        if (!pa_sample_spec_valid(&muster))
            throw RekorderFehler(system ? "Tap-Format" : "Mikrofon hat kein Format", -1);
        format_ = TonFormat{double(muster.rate), muster.channels, muster.channels > 1};
        sammler_.emplace(format_, lieferung_, std::string(text(spur_)));

        strom_ =
            pa_stream_new(v_->kontext, system ? "Quendira Systemton" : "Quendira Mikrofon", &muster, nullptr);
        if (!strom_) throw RekorderFehler("Aufnahmestrom anlegen", pa_context_errno(v_->kontext));
        pa_stream_set_state_callback(strom_, zustand, this);
        pa_stream_set_read_callback(strom_, lesen, this);
        // Fragments of 100 ms, with the source's latency adjusted to them: PipeWire then delivers
        // 100 ms at a time, and so does PulseAudio while nothing else plays. PulseAudio grants
        // the size but sends a monitor's audio as the sink renders it, every 5 ms behind a
        // player asking 20 ms (no other flag changes that); the gatherer takes care of it. The
        // server's buffer for the stream stays its own (4 MiB on PulseAudio): what it cannot
        // keep while the program stands still is lost, and shows as a gap.
        pa_buffer_attr puffer{};
        puffer.maxlength = std::uint32_t(-1);
        puffer.tlength = puffer.prebuf = puffer.minreq = std::uint32_t(-1);
        puffer.fragsize = std::uint32_t(pa_usec_to_bytes(100 * PA_USEC_PER_MSEC, &muster));
        const char* schritt = system ? "Systemton starten" : "Mikrofon starten";
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(strom_, quelle.name.c_str(), &puffer, flags) < 0)
            throw RekorderFehler(schritt, pa_context_errno(v_->kontext));
        for (;;) {
            const auto z = pa_stream_get_state(strom_);
            if (z == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(z)) throw RekorderFehler(schritt, pa_context_errno(v_->kontext));
            v_->schleife->warten();
        }
        bereit_ = true;
        zeitAnfragen();
        if (const pa_buffer_attr* erhalten = pa_stream_get_buffer_attr(strom_))
            Protokoll::schreibe(
                fmt::format("{}: Fragmente von {} ms erbeten, {} ms erhalten, Puffer des Servers {} ms",
                            system ? "Systemton" : "Mikrofon",
                            pa_bytes_to_usec(puffer.fragsize, &muster) / PA_USEC_PER_MSEC,
                            pa_bytes_to_usec(erhalten->fragsize, &muster) / PA_USEC_PER_MSEC,
                            pa_bytes_to_usec(erhalten->maxlength, &muster) / PA_USEC_PER_MSEC));
        if (system)
            Protokoll::schreibe("Systemton: Ausgabe " + g.ausgabe + ", " + std::to_string(muster.rate) +
                                " Hz, " + std::to_string(muster.channels) + " Kanäle");
        else
            Protokoll::schreibe("Mikrofon: " + std::to_string(muster.rate) + " Hz, " +
                                std::to_string(muster.channels) + " Kanäle");
    }

    ~PulseQuelle() override {
        Sperre sperre(*v_->schleife);
        trennen();
    }

    void trennen() {
        if (!strom_) return;
        if (anfrage_) {
            pa_operation_cancel(anfrage_);
            pa_operation_unref(anfrage_);
            anfrage_ = nullptr;
        }
        pa_stream_set_read_callback(strom_, nullptr, nullptr);
        if (bereit_ && pa_stream_get_state(strom_) == PA_STREAM_READY) nachholen();
        if (sammler_) sammler_->abgeben(hostZeit());
        pa_stream_set_state_callback(strom_, nullptr, nullptr);
        pa_stream_disconnect(strom_);
        pa_stream_unref(strom_);
        strom_ = nullptr;
    }

private:
    // The stream ends (a stop, a rebuild): what the server captured until now is part of the
    // recording, also what still waits in the connection (the loop takes deliveries in rounds,
    // and on a busy machine its thread can be far behind) or in the server. A request's answer
    // comes behind everything the server sent before it, so once it is there, all of that lies in
    // the stream's own queue and is read here, on the caller's thread, which hands it to the
    // intake at once. The read callback is off meanwhile: the loop's thread would post it behind
    // the stop, where the intake no longer takes anything. What the server has not sent yet (it
    // sends only as fast as the program reads: after a stall, seconds of audio wait in its
    // buffer) would go with the stream, so the answer's write index says how far to read, and
    // the next answer brings what the server sent meanwhile, until the stream is read up to where
    // the server stood, an answer brings nothing new, or for `nachholenSekunden` at most.
    void nachholen() {
        const std::int64_t frameBytes = std::int64_t(sizeof(float) * format_.kanaele);
        const double bis = hostZeit() + nachholenSekunden;
        for (std::uint64_t vorher = sammler_->position();; vorher = sammler_->position()) {
            pa_operation* op = pa_stream_update_timing_info(
                strom_, [](pa_stream*, int, void* s) { static_cast<PulseSchleife*>(s)->signal(); },
                v_->schleife.get());
            if (!op) break;
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) v_->schleife->warten();
            pa_operation_unref(op);
            auslesen(strom_, hostZeit());
            const pa_timing_info* t = pa_stream_get_timing_info(strom_);
            if (!t || t->write_index_corrupt || pa_stream_get_state(strom_) != PA_STREAM_READY) break;
            // Up to one fragment may still be on its way from the source: it is the stream's
            // latency, not a backlog.
            const pa_buffer_attr* puffer = pa_stream_get_buffer_attr(strom_);
            const std::int64_t gelesen = std::int64_t(sammler_->position()) * frameBytes;
            if (!puffer || gelesen + std::int64_t(puffer->fragsize) >= t->write_index ||
                sammler_->position() == vorher || hostZeit() >= bis)
                break;
        }
    }

    // Everything the stream's queue holds, to the gatherer.
    void auslesen(pa_stream* s, double ankunft) {
        const std::size_t frameBytes = sizeof(float) * format_.kanaele;
        while (pa_stream_readable_size(s) > 0) {
            const void* daten = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(s, &daten, &n) < 0 || n == 0) break;
            // A hole (no data) is time without audio: the intake's clock fills it.
            if (daten && n >= frameBytes)
                sammler_->anhaengen(static_cast<const float*>(daten), std::uint32_t(n / frameBytes), ankunft);
            else if (!daten)
                sammler_->loch(n / frameBytes);
            pa_stream_drop(s);
        }
    }

    static void zustand(pa_stream* s, void* z) {
        auto* q = static_cast<PulseQuelle*>(z);
        q->v_->schleife->signal();
        if (!q->bereit_ || PA_STREAM_IS_GOOD(pa_stream_get_state(s))) return;
        q->bereit_ = false;
        q->stoerung_(q->spur_, q->spur_ == Spur::system ? "Systemton: Strom beendet"
                                                        : "Mikrofon: Gerät oder Format geändert");
    }

    static void lesen(pa_stream* s, std::size_t, void* z) {
        auto* q = static_cast<PulseQuelle*>(z);
        q->auslesen(s, hostZeit());  // the arrival bounds only the stream's first account
        q->zeitAnfragen();
    }

    // Asks the server where the stream stands, at most every half second (while the stream
    // starts and its audio waits for the first answers, more often) and never twice at once;
    // after the program stood still the first read asks at once.
    void zeitAnfragen() {
        const double jetzt = hostZeit();
        const double abstand = sammler_->angelaufen() ? anfrageSekunden : anlaufAnfrageSekunden;
        if (anfrage_ || jetzt - angefragt_ < abstand) return;
        anfrage_ = pa_stream_update_timing_info(strom_, zeitErhalten, this);
        angefragt_ = jetzt;
    }

    // The server's account: the last frame it wrote into the stream's queue (its write index)
    // was captured its source's latency before the moment of the answer; the frames between
    // our read position and that index are still on their way to us. Together with the frames
    // read so far this places that frame on the stream's line of frames. What the server could
    // not keep never reached its write index, so its later accounts show it as time.
    static void zeitErhalten(pa_stream* s, int erfolg, void* z) {
        auto* q = static_cast<PulseQuelle*>(z);
        if (q->anfrage_) {
            pa_operation_unref(q->anfrage_);
            q->anfrage_ = nullptr;
        }
        const pa_timing_info* t = erfolg ? pa_stream_get_timing_info(s) : nullptr;
        // Before the source wrote anything, the account says nothing about a frame: an idle
        // sink renders ahead, and a stream's first audio can come seconds after its start.
        if (!t || t->read_index_corrupt || t->write_index_corrupt || t->write_index <= 0) return;
        // The answer's moment is on the wall clock; its age turns it into host time.
        timeval wand{};
        gettimeofday(&wand, nullptr);
        const double alter =
            double(wand.tv_sec - t->timestamp.tv_sec) + double(wand.tv_usec - t->timestamp.tv_usec) / 1e6;
        const double antwort = hostZeit() - alter;
        const std::int64_t frameBytes = std::int64_t(sizeof(float) * q->format_.kanaele);
        const std::int64_t unterwegs = std::max<std::int64_t>(0, t->write_index - t->read_index) / frameBytes;
        const std::uint64_t position = q->sammler_->position() + std::uint64_t(unterwegs);
        // On a monitor the sink renders ahead of what it plays, by its own latency: the frame
        // is heard that much after it reached the queue.
        const double zeit = antwort - double(t->source_usec) / 1e6 + double(t->sink_usec) / 1e6;
        q->sammler_->zeitpunkt(position, zeit);
    }

    std::shared_ptr<PulseTonsystem::Verbindung> v_;
    Spur spur_;
    Tonsystem::Lieferung lieferung_;
    Tonsystem::Aenderung stoerung_;
    pa_stream* strom_ = nullptr;
    TonFormat format_;
    std::optional<Tonsammler> sammler_;
    bool bereit_ = false;
    static constexpr double anfrageSekunden = 0.5;
    static constexpr double anlaufAnfrageSekunden = 0.2;
    static constexpr double nachholenSekunden = 2.0;
    pa_operation* anfrage_ = nullptr;  // the timing request under way
    double angefragt_ = -1e9;
};

// Watches the server's default sink and source.
struct Beobachter {
    std::shared_ptr<PulseTonsystem::Verbindung> v;
    pa_context* kontext = nullptr;
    Tonsystem::Aenderung aenderung;
    Geraete bekannt;
    pa_operation* anfrage = nullptr;  // the server-info request under way, cancelled on the way out

    ~Beobachter() {
        Sperre sperre(*v->schleife);
        if (anfrage) {
            pa_operation_cancel(anfrage);
            pa_operation_unref(anfrage);
        }
        if (kontext == v->kontext && kontext) {
            pa_context_set_subscribe_callback(kontext, nullptr, nullptr);
            if (auto* op = pa_context_subscribe(kontext, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
                pa_operation_unref(op);
        }
    }

    static void ereignis(pa_context* k, pa_subscription_event_type_t art, std::uint32_t, void* z) {
        auto* b = static_cast<Beobachter*>(z);
        if ((art & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER || b->anfrage) return;
        b->anfrage = pa_context_get_server_info(k, serverInfo, z);
    }

    static void serverInfo(pa_context*, const pa_server_info* i, void* z) {
        auto* b = static_cast<Beobachter*>(z);
        if (b->anfrage) {
            pa_operation_unref(b->anfrage);
            b->anfrage = nullptr;
        }
        if (!i) return;
        const std::string ausgabe = i->default_sink_name ? i->default_sink_name : "";
        const std::string eingabe = i->default_source_name ? i->default_source_name : "";
        if (ausgabe != b->bekannt.ausgabe) b->aenderung(Spur::system, "Ausgabegerät gewechselt");
        if (eingabe != b->bekannt.eingabe) b->aenderung(Spur::mic, "Eingabegerät gewechselt");
        b->bekannt = {ausgabe, eingabe};
    }
};

}  // namespace

PulseTonsystem::PulseTonsystem(std::optional<std::string> server)
    : verbindung_(std::make_shared<Verbindung>()) {
    verbindung_->server = std::move(server);
}

PulseTonsystem::~PulseTonsystem() = default;

std::unique_ptr<Tonquelle> PulseTonsystem::oeffnen(Spur spur, Lieferung lieferung, Aenderung stoerung) {
    Verbindung& v = *verbindung_;
    v.schleifeStarten();
    auto quelle = std::make_unique<PulseQuelle>(verbindung_, spur, std::move(lieferung), std::move(stoerung));
    Sperre sperre(*v.schleife);
    v.bereit();
    try {
        quelle->verbinden();
    } catch (...) {
        quelle->trennen();
        throw;
    }
    return quelle;
}

std::shared_ptr<void> PulseTonsystem::beobachten(Aenderung aenderung) {
    Verbindung& v = *verbindung_;
    auto b = std::make_shared<Beobachter>();
    b->v = verbindung_;
    b->aenderung = std::move(aenderung);
    try {
        v.schleifeStarten();
    } catch (const std::exception& e) {
        Protokoll::schreibe(std::string("Geräte beobachten fehlgeschlagen: ") + e.what());
        return b;
    }
    Sperre sperre(*v.schleife);
    try {
        v.bereit();
        b->bekannt = v.geraete();
        b->kontext = v.kontext;
        pa_context_set_subscribe_callback(v.kontext, Beobachter::ereignis, b.get());
        // Waited for: the request could otherwise wait for the loop's next round, and a change of
        // default right after the start slip past.
        v.warten(pa_context_subscribe(
                     v.kontext, PA_SUBSCRIPTION_MASK_SERVER,
                     [](pa_context*, int, void* s) { static_cast<PulseSchleife*>(s)->signal(); },
                     v.schleife.get()),
                 "Geräte beobachten");
    } catch (const std::exception& e) {
        Protokoll::schreibe(std::string("Geräte beobachten fehlgeschlagen: ") + e.what());
    }
    return b;
}

}  // namespace quendira
