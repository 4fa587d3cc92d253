#include "commands/catalogue.h"

#include "core/serveur.h"
#include "platform/fichiers/identite.h"
#include "platform/fichiers/liste_fichiers.h"
#include "platform/texte/texte.h"

bool nom_portable(const QString &nom)
{
    // The empty test comes first because front() and back() need at least one character.
    if (nom.isEmpty() || nom.front() == u' ' || nom.back() == u' ' || nom.contains(QLatin1StringView("  ")))
        return false;
    for (const QChar c : nom) {
        const char16_t u = c.unicode();
        // Bytes that were no valid UTF-8 come back as U+FFFD, which is past U+00FF too.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u > 0xFF)
            return false;
    }
    return true;
}

namespace {

// The folder as it stands, taken before it is listed: a change made while it is
// listed is seen by the next look.
void note_dossier(Serveur &s)
{
    Catalogue &c = s.catalogue;
    c.dossier_lu = s.reglages.rep_commandes;
    c.dossier_vu = identite_fichier(c.dossier_lu, c.dossier);
    c.regarde = s.horloge.monotone();
}

void charge(Serveur &s, bool vider_si_aucun)
{
    note_dossier(s);
    int ecartes = 0;
    const QStringList noms = liste_fichiers_commande(s.reglages.rep_commandes, nullptr, &ecartes);
    auto &c = s.catalogue;
    int retenus = 0;
    std::array<QString, 50> liste;
    for (const QString &nom : noms) {
        if (!nom_portable(nom)) {
            ++ecartes;
            continue;
        }
        if (retenus < static_cast<int>(liste.size()))
            liste[static_cast<size_t>(retenus++)] = nom;
    }
    c.ecartes = ecartes;
    if (retenus == 0) {
        if (vider_si_aucun)
            c.nb_commandes = 0;
        s.message(QStringLiteral("Il n'y a aucun fichier de commande dans le répertoire choisi"));
        return;
    }
    c.nb_commandes = static_cast<int16_t>(retenus);
    for (int i = 0; i < retenus; ++i)
        c.liste_commandes[static_cast<size_t>(i)] = std::move(liste[static_cast<size_t>(i)]);
}

} // namespace

void charge_commandes(Serveur &s)
{
    charge(s, false);
}

bool suit_dossier_commandes(Serveur &s)
{
    Catalogue &c = s.catalogue;
    const auto maintenant = s.horloge.monotone();
    if (maintenant - c.regarde < std::chrono::seconds(1))
        return false;
    c.regarde = maintenant;
    IdentiteFichier dossier;
    const bool vu = identite_fichier(s.reglages.rep_commandes, dossier);
    if (meme_texte(c.dossier_lu, s.reglages.rep_commandes) && vu == c.dossier_vu
        && (!vu || (dossier == c.dossier && meme_instant(dossier.modifie, c.dossier.modifie))))
        return false;
    charge(s, true);
    return true;
}
