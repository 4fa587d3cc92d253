// SIGTERM, SIGINT and SIGHUP turned into a call on the main thread's event loop.
#pragma once

#include "platform/processus/relais_signaux.h"

#include <functional>
#include <memory>

// Relays the three; `action` runs from the event loop once for the signals received
// since its last run, for as long as the subscription returned is held (null when no
// pipe opens). Call after the application object exists.
std::unique_ptr<RelaisSignaux> sur_signaux_de_fin(std::function<void()> action);
