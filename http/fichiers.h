// The file responder: a file of the program's folder, read field by field, sent after
// the response header; the error page stands in for a file that cannot be opened.
#pragma once

#include <QString>
#include <cstdint>

struct Serveur;

// Sends rep_appli + name on `slot`, yields once and arms the slot's delayed close.
// Names holding "\", "/", "..", a NUL, or naming the settings file (any letter case,
// any link to it) are refused like a missing file. False when the error page cannot
// be opened either, or the send fails (nothing armed then). May yield.
bool envoie_fichier(Serveur &s, const QString &chemin, int16_t slot);

// True when the name itself may be served (the settings file under another name is
// refused when it is read).
bool nom_servable(const Serveur &s, const QString &nom);
