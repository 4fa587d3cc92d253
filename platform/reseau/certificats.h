// The certificates of the TLS port as files: what they say (fingerprint, time left,
// who signed them), and the renewal of the server's certificate by the home's own
// authority, on OpenSSL.
#pragma once

#include <QString>

#include <optional>

// The SHA-256 fingerprint of the first PEM certificate of `chemin`, as ContexteTls
// gives it (upper-case hex pairs joined by ":"); empty when there is none.
QString empreinte_fichier(const QString &chemin);

// The seconds left before the first PEM certificate of `chemin` expires (negative once
// it has); nothing when it cannot be read.
std::optional<long long> secondes_restantes(const QString &chemin);

// A new certificate for the server, for its key and its names as they stand, valid
// `jours` days from now, signed by the authority `autorite` (its PEM certificate)
// with its key `cle_autorite`; written over `certificat` at once (a new file put in
// its place, with its mode). The certificate in place must have been signed by that
// authority: a pair of another making is left alone. False, with the reason in
// *raison (in French), when nothing was written.
bool renouvelle_certificat(const QString &certificat, const QString &autorite, const QString &cle_autorite, int jours,
                           QString *raison);
