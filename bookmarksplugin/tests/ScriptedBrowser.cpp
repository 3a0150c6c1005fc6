/*
 * Keeps one shared ScriptedBrowser and defines BrowserAPI::instance() to return it, so that tests
 * and handlers meet the same object.
 */
#include "ScriptedBrowser.h"

namespace {
Container::SharedPtr<ScriptedBrowser> theBrowser(new ScriptedBrowser());
}

ScriptedBrowser& browser() { return *theBrowser; }

// References from an earlier browser() call must not be used after this.
void freshBrowser() { theBrowser = Container::SharedPtr<ScriptedBrowser>(new ScriptedBrowser()); }

Container::SharedPtr<Container::BrowserAPI> Container::BrowserAPI::instance() { return theBrowser; }
