// The monthly error log of the program's folder.
#pragma once

#include <QString>

struct Serveur;

// Appends one entry: long date, " * ", long time, "*****: ", the message unchanged,
// CR LF, to rep_appli + mois_courant + "_erreur.txt" (created readable by its owner
// only). When the log cannot be written, the entry goes to standard error instead.
// An entry with no request behind it: it is left out past the rate over all sources
// (core/limites.h), and goes to standard error once the month's log is at its cap.
void note_erreur(Serveur &s, const QString &message);
// The same for an entry about a request from `adresse` (its peer's, or behind a
// trusted proxy the one it forwards; empty when unknown): under that source's rate
// too. True when the rates let it through (written, or on standard error), false when
// it was left out and counted for the minute's summary.
bool note_erreur_de(Serveur &s, const QString &adresse, const QString &message);
// The minute's summary: when entries were left out since the last one, one entry says
// how many and from which sources (under the cap, never under the rates). Timer1
// calls it.
void note_entrees_omises(Serveur &s);

// Path of the error log of the current month.
QString chemin_journal_erreurs(const Serveur &s);
