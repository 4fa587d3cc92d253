// The server without a window, as both programs run it: the server alone always, the
// window program when no display can be opened.
#pragma once

#include "platform/processus/relais_signaux.h"

#include <memory>

// Messages and what the start-up found go to standard error; SIGTERM, SIGINT and
// SIGHUP save the settings and end the loop, with status 1 when the save failed (1
// too when the start-up failed). `relais` holds the signals' subscription until the
// program ends: a signal that comes while the server goes is taken and dropped. Call
// once the application object exists; returns the program's status.
int execute_sans_fenetre(std::unique_ptr<RelaisSignaux> &relais);
