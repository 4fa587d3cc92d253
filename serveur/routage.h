// The routing table: one arrival is one whole request, shown, split into words and
// sent down the route of its method and page name.
#pragma once

#include <cstdint>

struct Serveur;

// Reads what waits on `slot` and handles it as one request. Every failure of a route
// ends on the processing-error path (logged, slot closed, nothing sent). The first
// part of a request still to come (http/analyse.h: demande_incomplete) is left
// waiting on its connection for the rest, at most 50 ticks, unless `tel_quel`. May
// yield.
void arrivee_donnees(Serveur &s, int16_t slot, int32_t nombre, bool tel_quel = false);
// The wait for the rest of connection `identite`'s request ran out: routed as it
// stands, when the slot still carries it. May yield.
void attente_echue(Serveur &s, int16_t slot, uint64_t identite);
// The peer of `slot` ended its stream: a request still in part is routed as it
// stands first, then the slot goes (core/connexions.h: fermeture_pair). May yield.
void fin_de_demande(Serveur &s, int16_t slot);
