/*
 * One shared slot holds the state that tests script and callers of instance() receive.
 */
#include "ScriptedSystemState.h"

namespace {
Container::SharedPtr<ScriptedSystemState>& current() {
    static Container::SharedPtr<ScriptedSystemState> state(new ScriptedSystemState());
    return state;
}
}  // namespace

ScriptedSystemState& scripted() { return *current(); }

// Swaps in a new object, so a reference kept from an earlier scripted() may dangle.
void resetScripted() { current() = Container::SharedPtr<ScriptedSystemState>(new ScriptedSystemState()); }

Container::SharedPtr<SystemStateAPI> SystemStateAPI::instance() { return current(); }
