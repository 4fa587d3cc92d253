// The file responder: a file of the program's folder, read field by field, sent after
// the response header; the error page stands in for a file that cannot be opened.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>

struct Serveur;

// Sends rep_appli + name on `slot`, yields once and arms the slot's delayed close: read
// field by field, but for fichier_tel_quel's names, sent as they are.
// Refused like a missing file: names holding "\", "/", "..", a NUL, the settings file,
// the TLS certificate and key ("torvane.crt", "torvane.key", and the names the
// settings give them) and the error logs ("yyyy-mm_erreur.txt") in any letter case,
// the TLS pair in use under any name, a file with more than one name (a hard link), a
// symbolic link to a refused file, a file whose bytes hold a PEM private key (a line
// "-----BEGIN ... PRIVATE KEY-----") or a copy of the settings (a "[WEB]" line and a
// "formule secrete" line). False when the error
// page cannot be opened either, or the send fails (nothing armed then). The entry of a
// refused file counts under `adresse`, the request's source (core/limites.h). May yield.
bool envoie_fichier(Serveur &s, const QString &chemin, int16_t slot, const QString &adresse);
// What envoie_fichier answers for a file that cannot be served: the entry naming
// `chemin` (counted under `adresse`), then the error page. May yield.
bool envoie_fichier_absent(Serveur &s, const QString &chemin, int16_t slot, const QString &adresse);

// Bytes that no one on the network may read: a PEM private key (a line that begins
// with "-----BEGIN" and ends with "PRIVATE KEY-----"), or a copy of the settings (a
// "[WEB]" line and a "formule secrete" line).
bool tient_un_secret(QByteArrayView octets);

// The program's own files that are sent byte for byte rather than read field by field
// (the icons and the web app manifest of the home screen): "favicon.ico",
// "apple-touch-icon.png", "manifest.json", "icone-192.png", "icone-512.png".
bool fichier_tel_quel(QStringView nom);

// True when the name itself may be served: no "\", "/", "..", NUL, and neither the
// settings file, the TLS pair's default and configured names, nor an error log, in any
// letter case (the same files under other names are refused when they are read, as is
// any file whose bytes hold a PEM private key or a copy of the settings).
bool nom_servable(const Serveur &s, QStringView nom);
