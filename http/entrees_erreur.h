// What the error log keeps of a request: the request without its credentials, and the
// refusal entry.
#pragma once

#include <QString>

struct Serveur;

// The request as the error log may keep it: the values of the headers that carry
// credentials (Authorization, Proxy-Authorization, Cookie), which a reverse proxy in
// front may add, are replaced by "***".
QString sans_secrets(const QString &requete);

// The request with the value after each "Code=" (up to the next "&" or the end, as the
// field is read) replaced by
// "***": how a request is logged once its answer was accepted.
QString sans_code(const QString &requete);

// The most characters of a request that one error-log entry keeps.
inline constexpr qsizetype longueur_requete_journal = 4096;
// The request as an error-log entry keeps it whole: sans_secrets (and sans_code when
// `masque_code`), then at most its first 4,096 characters, followed by " ... " and
// the request's length in bytes when cut.
QString requete_pour_journal(const QString &requete, bool masque_code = false);

// The refusal entry of the error log: message, the request's first 20 and last 50
// characters, the last Device and Code values (as valeur_journal writes them: on one
// line, at most 255 characters and "..."), `code` (the outstanding code the entry
// shows) and the tail.
QString entree_refus(const Serveur &s, const QString &message, const QString &requete, const QString &fin,
                     const QString &code);
