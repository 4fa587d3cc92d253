#include "http/fichiers.h"

#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/champs.h"
#include "http/reponse.h"
#include "platform/fichiers.h"

namespace {

// Reads the file unless its name is refused or it is the settings file under another
// name (a symbolic or hard link): the file read is compared with the settings file.
// A file reached by its one and only name, not through a link, cannot be the settings
// file (whose own name is refused): it needs no comparison.
bool lit_servable(const Serveur &s, const QString &chemin, QByteArray &contenu)
{
    if (!nom_servable(s, chemin.mid(s.chemins.rep_appli.size())))
        return false;
    IdentiteFichier lu, reglages;
    if (!lit_par_champs(chemin, contenu, &lu))
        return false;
    if (lu.noms == 1 && !lu.par_lien)
        return true;
    if (identite_fichier(s.chemins.fichier_ini, reglages) && lu == reglages) {
        contenu.clear();
        return false;
    }
    return true;
}

} // namespace

bool nom_servable(const Serveur &, const QString &nom)
{
    if (nom.contains(u'\\') || nom.contains(u'/') || nom.contains(QStringLiteral("..")) || nom.contains(QChar(u'\0')))
        return false;
    return nom.compare(QStringLiteral("torvane.ini"), Qt::CaseInsensitive) != 0;
}

bool envoie_fichier(Serveur &s, const QString &chemin, int16_t slot)
{
    QByteArray contenu;
    if (!lit_servable(s, chemin, contenu)) {
        note_erreur(s, QStringLiteral("fichier non attendu 2   ") + chemin);
        if (!lit_par_champs(s.chemins.rep_appli + QStringLiteral("t_err.htm"), contenu))
            return false;
    }
    return repond(s, slot, {.octets = std::move(contenu)});
}
