#pragma once

#include <QString>

#include "app/modell/Mitwirkende.h"

namespace quendira {

// The model's parts as the running program has them: the shared store on the data root, the
// desktop's keychain, the settings file, the system clock, the kit's queues and REST client.
Mitwirkende programmTeile();

}  // namespace quendira
