// The page of runs "etat.htm": the last runs of this server, newest first, and with
// "?n=K" the output of run K. Made for a phone; readable by anyone on the home
// network, as the journal page is.
#pragma once

#include <QString>
#include <cstdint>

struct Serveur;

// Answers `nom` ("etat.htm", "etat.htm?n=K" and any other parameters after "?") on
// `slot` and closes it: the list of runs, or one run's output; a run number that is
// not known (nor its output file) gets the error page, as a missing file, its entry
// counted under `adresse`. False when the send fails or the error page is missing.
// May yield.
bool envoie_etat(Serveur &s, int16_t slot, const QString &nom, const QString &adresse);
// True for the names that envoie_etat answers.
bool nom_etat(const QString &nom);

// Parts of the pages, for the tests.
QString page_executions(const Serveur &s);
// The page of run `numero`, or nothing when the run and its file are unknown.
QString page_execution(const Serveur &s, uint64_t numero, bool *connue);
