// What the error log keeps of a request: the request without its credentials, and the
// refusal entry.
#pragma once

#include <QString>

struct Serveur;

// The request as the error log may keep it: the values of the headers that carry
// credentials (Authorization, Proxy-Authorization, Cookie), which a reverse proxy in
// front may add, are replaced by "***".
QString sans_secrets(const QString &requete);

// The refusal entry of the error log: message, the request's first 20 and last 50
// characters, the last Device and Code values, the outstanding code and the tail.
QString entree_refus(const Serveur &s, const QString &message, const QString &requete, const QString &fin);
