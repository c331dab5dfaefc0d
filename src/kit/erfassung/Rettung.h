#pragma once

#include "kit/Ablage.h"
#include "kit/Tresor.h"

namespace quendira {

// Runs once at program start, before the records left open are closed: turns every journal
// that a crashed or killed recording left in "offen" into a regular sealed chunk of its
// recording and notes it there; a journal whose recording the store does not know becomes a
// recording of its own. A journal is deleted once its chunk is stored, or when it holds nothing
// that could become one; a journal whose chunk could not be stored (a full or failing
// disk) stays for the next start, and its recording stays open until then.
namespace Rettung {

// The number of chunks rescued. Never throws; every outcome is logged.
int offeneStueckeRetten(const Tresor& tresor, Ablage& ablage);

}  // namespace Rettung
}  // namespace quendira
