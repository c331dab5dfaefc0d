#pragma once

#include <QString>

#include "app/modell/Mitwirkende.h"

namespace quendira {

// The model's parts as the running program has them: the shared store on the data root, the
// desktop's keychain, the settings file, the system clock, the kit's queues and REST client.
Mitwirkende programmTeile();

// Hands an address to the desktop's opener (xdg-open). Qt's own opener reports success as
// soon as that program starts, also when it then finds no browser; its exit code tells.
// `misslungen` runs on the main thread when nothing was opened.
void desktopBrowser(const std::string& adresse, std::function<void(const std::string& grund)> misslungen,
                    const QString& oeffner = QStringLiteral("xdg-open"));

}  // namespace quendira
