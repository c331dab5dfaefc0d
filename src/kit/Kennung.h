#pragma once

#include <string>

namespace quendira {

// Fresh ids for records, notes and questions: random (version 4) UUIDs in lower-case text form,
// e.g. "0f8c3a52-7d1e-4c2b-9a6f-3e5d7c9b1a20", which are also safe folder names.
namespace Kennung {

std::string neu();

}  // namespace Kennung
}  // namespace quendira
