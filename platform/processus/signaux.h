// SIGTERM, SIGINT and SIGHUP turned into a call on the main thread's event loop.
#pragma once

#include <functional>

// Installs the handlers; `action` runs from the event loop once per signal received.
// Call once, after the application object exists.
void sur_signaux_de_fin(std::function<void()> action);
