// The parsing operations bound to the server: they fill mots_requete, appareil,
// code_recu and the labels Label1..Label5.
#pragma once

#include <QString>

struct Serveur;

// Splits a copy of the request into mots_requete and shows words 1..4 in Label1..4.
// False when the trimmed text has 32767 characters or more (labels stay cleared).
bool decoupe_requete(Serveur &s, const QString &texte);
// Page name of a target, or "t_err"; Label5 shows a name found.
QString nom_page(Serveur &s, const QString &cible);
// Sets appareil and code_recu from a submission.
void lit_champs(Serveur &s, const QString &cle_appareil, const QString &cle_code, const QString &requete);
