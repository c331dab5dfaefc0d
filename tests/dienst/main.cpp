// The local test service: speaks the service's REST interface on a loopback port, keeps what
// it received for the tests to inspect, and can be told to fail. Started by hand with
// --entwicklung it serves as the development service of the program.
//
// Control endpoints below "/_test/" (loopback only, like everything here) let a test seed
// users, events and recordings, confirm sign-ins, inject faults and read the state back.

#include "Dienst.h"

#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using quendira::testdienst::Dienst;

namespace {

httplib::Server* laufender = nullptr;

void beenden(int) {
    if (laufender) laufender->stop();
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    bool entwicklung = false;
    std::string modellordner;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::stoi(argv[++i]);
        else if (arg == "--entwicklung")
            entwicklung = true;
        else if (arg == "--modelle" && i + 1 < argc)
            modellordner = argv[++i];
        else {
            std::cerr << "Aufruf: quendira-testdienst [--port N] [--entwicklung] [--modelle ORDNER]\n";
            return 2;
        }
    }

    Dienst dienst(entwicklung);
    if (!modellordner.empty()) {
        for (const auto& eintrag : std::filesystem::directory_iterator(modellordner)) {
            if (!eintrag.is_regular_file()) continue;
            std::ifstream datei(eintrag.path(), std::ios::binary);
            std::stringstream inhalt;
            inhalt << datei.rdbuf();
            dienst.modelle()[eintrag.path().filename().string()] = inhalt.str();
        }
    }

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_payload_max_length(64 * 1024 * 1024);
    // The library writes an answer's head and body separately. With Nagle's rule the body then
    // waits for the client's acknowledgement of the head, which the client delays by up to 40 ms
    // on a kept-alive connection: every call would stall that long.
    server.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT: a second service on a taken port would then
    // start without a word and the kernel would split the connections between the two. Only
    // SO_REUSEADDR stays, so that a port left in TIME_WAIT by an ended service can be bound again.
    server.set_socket_options([](socket_t sock) {
        int ja = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    });
    // One handler for everything (it routes by itself, on the undecoded segments); the
    // pre-routing hook would run before the body is read.
    auto alles = [&](const httplib::Request& anfrage, httplib::Response& antwort) {
        dienst.bearbeiten(anfrage, antwort);
    };
    server.Get(".*", alles);
    server.Post(".*", alles);
    server.Put(".*", alles);
    server.Delete(".*", alles);

    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0) {
        std::cerr << "Testdienst: Port nicht verfügbar\n";
        return 1;
    }
    dienst.basisSetzen("http://127.0.0.1:" + std::to_string(port) + "/");
    laufender = &server;
    std::signal(SIGTERM, beenden);
    std::signal(SIGINT, beenden);
    std::signal(SIGPIPE, SIG_IGN);

    std::cout << "PORT " << port << std::endl;
    if (entwicklung)
        std::cerr << "Testdienst: Entwicklungsdienst auf http://127.0.0.1:" << port
                  << "/ (Anmeldung bestätigen unter /geraet)\n";
    server.listen_after_bind();
    return 0;
}
