// The household's own devices: a source that made an accepted submission in the last
// 30 days is known, and the tables of codes, pauses and repeats keep its entries out of
// the reach of strangers. Remembered across restarts in a small file beside the
// journals, written whole at once and never served.
#pragma once

#include <QString>

struct Serveur;

// Reads the file of known devices (one "source<TAB>seconds since the epoch" line
// each); a missing or damaged file leaves none known. Never yields.
void charge_appareils_connus(Serveur &s);
// True when `source` (source_entrees of an address) is a known device now. Never yields.
bool appareil_connu(const Serveur &s, const QString &source);
// An accepted submission from `adresse`: its source is known from now on; the file is
// written when the source is new, or when a day has passed since it was last written
// for it (the oldest source goes past the last 256). Never yields.
void note_appareil_connu(Serveur &s, const QString &adresse);
