// The monthly error log of the program's folder.
#pragma once

#include <QString>

struct Serveur;

// Appends one entry: long date, " * ", long time, "*****: ", the message unchanged,
// CR LF, to rep_appli + mois_courant + "_erreur.txt" (created readable by its owner
// only). When the log cannot be written, the entry goes to standard error instead.
void note_erreur(Serveur &s, const QString &message);

// Path of the error log of the current month.
QString chemin_journal_erreurs(const Serveur &s);
