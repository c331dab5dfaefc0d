/*
 * Answers each permission query with a constant and keeps no state.
 */
#include "platform/Mikrofonrecht.h"

namespace quendira::Mikrofonrecht {

Status status() {
    return Status::erlaubt;
}
void anfragen() {}

}  // namespace quendira::Mikrofonrecht
