/*
 * Turns a pack state into its name and back, with the switch as the one list of names, so that
 * both directions agree.
 */
#include "manager/core/pack_state_text.h"

namespace tesl {

const char* PackStateText(PackState state, const char* unknown) {
    switch (state) {
        case PackState::NotPresent:
            return "NotPresent";
        case PackState::InUse:
            return "InUse";
        case PackState::Standby:
            return "Standby";
        case PackState::Charging:
            return "Charging";
    }
    return unknown;
}

std::optional<PackState> PackStateFromText(std::string_view text) {
    // A state missing from this list has a name that cannot be read back.
    for (PackState state :
         {PackState::NotPresent, PackState::InUse, PackState::Standby, PackState::Charging}) {
        if (text == PackStateText(state, ""))
            return state;
    }
    return std::nullopt;
}

}  // namespace tesl
