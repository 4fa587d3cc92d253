// The command page "domotique.htm": the three templates, the site name and the
// catalogue, with a fresh access code after the marker.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

struct Serveur;

// Route of a GET of the command page on `slot`: draws a code for the client's address
// `adresse` (http/client.h: adresse_cliente), builds and sends the page, arms the
// slot's delayed close, without a yield. False when a template cannot be read or the
// send fails.
bool route_page_commande(Serveur &s, int16_t slot, const QString &adresse);
// s.acces.page_reponse := the header and the page as bytes, with `code` inserted. The
// templates are read each time; the page is made again only when they, the header,
// the site name or the catalogue changed since it was last made, otherwise only the
// code is written in its place. False when a template cannot be read (page_reponse is
// then left as it was).
bool prepare_page_commande(Serveur &s, const QString &code);

// Where a value goes after a marker: the text keeps its first `garde` characters,
// then comes the value, then the text from `reprise` on (below `garde` when a "<"
// stands in the marker or just after it: those characters then come twice).
struct PlaceMarque {
    qsizetype garde;
    qsizetype reprise;
};
// The place after the last occurrence of `marque` in `texte` (not counting one at the
// very start, nor one ending on the text's last character), up to the next "<" not
// among the last L characters; nullopt when there is none (the text stays as it is).
std::optional<PlaceMarque> place_apres_marque(QStringView marque, QStringView texte);
// Inserts `valeur` at place_apres_marque(marque, texte): it replaces what stands
// between the character after the marker and the next "<".
void insere_apres_marque(const QString &marque, const QString &valeur, QString &texte);

inline const QString marque_code = QStringLiteral("clef--");
