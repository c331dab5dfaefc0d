#include <QApplication>

#include "kit/Protokoll.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quendira::Protokoll::schreibe("Quendira gestartet");
    quendira::Protokoll::leeren(std::chrono::seconds(1));
    return 0;
}
