// The handler of arriving data: one arrival is one whole request, shown, split into
// words and routed on its method and page name.
#pragma once

#include <QString>
#include <cstdint>

struct Serveur;

// Reads what waits on `slot` and handles it as one request. Every failure of a route
// ends on the processing-error path (logged, slot closed, nothing sent). May yield.
void arrivee_donnees(Serveur &s, int16_t slot, int32_t nombre);

// The request as the error log may keep it: the values of the headers that carry
// credentials (Authorization, Proxy-Authorization, Cookie), which a reverse proxy in
// front may add, are replaced by "***".
QString sans_secrets(const QString &requete);

// The refusal entry of the error log: message, the request's first 20 and last 50
// characters, the last Device and Code values, the outstanding code and the tail.
QString entree_refus(const Serveur &s, const QString &message, const QString &requete, const QString &fin);
