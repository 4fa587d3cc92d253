// The TLS listener: opened at start-up beside the plain one when its port and both
// files allow it, its certificate and key taken again when they change.
#pragma once

#include <QStringList>

struct Serveur;

// Opens the TLS listener on port_tls when it is not 0, is a port the plain listener
// would take and is not port_ecoute, and both files load. Otherwise it stays off: a
// refused port or a pair that does not load gets a message (and an error-log entry),
// two missing files only a start-up line. The plain listener is not touched. May
// yield (the message box runs a nested loop).
void ouvre_ecouteur_tls(Serveur &s);
// The tick's check: when either file changed (modification time, size or node), the
// pair is loaded again and new handshakes use it; a pair that fails keeps the old one
// and is logged once for that state of the files. Never yields.
void verifie_certificat(Serveur &s);
// The start-up facts of the TLS listener: the https address to open per address
// (first at `<host name>.local` when an mDNS responder answers for it), the
// certificate's fingerprint, or why it is off; and the home's authority to install on
// the phones, its address and its fingerprint, when there is one.
QStringList faits_tls(const Serveur &s);
// Once a day (and at start-up): a server certificate with less than 30 days left is
// renewed, signed by the home's authority, and taken at once; when it cannot be (no
// authority, its key unreadable, a pair of another making), one error-log line a day
// says why. Never yields.
void regarde_renouvellement(Serveur &s);
// The answer to GET /torvane-ca.crt: the authority's certificate, byte for byte, with
// the content type that makes a phone offer to install it; the error page (as a
// missing file) when there is none or its bytes hold a private key. May yield.
bool envoie_autorite(Serveur &s, int16_t slot, const QString &adresse);
