// The command page "domotique.htm": assembled afresh from the three templates, the
// site name and the catalogue, with a fresh access code after the marker.
#pragma once

#include <QString>
#include <cstdint>

struct Serveur;

// Route of a GET of the command page on `slot`: draws a code for the client's address
// `adresse` (http/client.h: adresse_cliente), builds and sends the page, arms the
// slot's delayed close, without a yield. False when a template cannot be read or the
// send fails.
bool route_page_commande(Serveur &s, int16_t slot, const QString &adresse);
// page_commande from the templates; then page_reponse = it with `code` inserted.
// False when a template cannot be read.
bool prepare_page_commande(Serveur &s, const QString &code);
bool charge_page_commande(Serveur &s);
// Inserts `valeur` after the last occurrence of `marque` (not counting one at the
// very start, nor one ending on the text's last character), replacing what stands
// between the character after the marker and the next "<".
void insere_apres_marque(const QString &marque, const QString &valeur, QString &texte);

inline const QString marque_code = QStringLiteral("clef--");
