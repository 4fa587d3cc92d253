// The routing table: one arrival is one whole request, shown, split into words and
// sent down the route of its method and page name.
#pragma once

#include <cstdint>

struct Serveur;

// Reads what waits on `slot` and handles it as one request. Every failure of a route
// ends on the processing-error path (logged, slot closed, nothing sent). May yield.
void arrivee_donnees(Serveur &s, int16_t slot, int32_t nombre);
