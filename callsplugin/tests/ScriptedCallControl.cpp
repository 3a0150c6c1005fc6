/*
 * Keeps the one scripted object that scripted() and CallControlAPI::instance() both give out, so
 * handlers see what a test sets.
 */
#include "ScriptedCallControl.h"

namespace {
Container::SharedPtr<ScriptedCallControl> current(new ScriptedCallControl());
}

ScriptedCallControl& scripted() { return *current; }

void resetScripted() { current = Container::SharedPtr<ScriptedCallControl>(new ScriptedCallControl()); }

Container::SharedPtr<CallControlAPI> CallControlAPI::instance() { return current; }
