#include "http/fichiers.h"

#include "core/cede.h"
#include "core/connexions.h"
#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/champs.h"
#include "platform/latin1.h"

#include <QFile>

#include <sys/stat.h>

namespace {

bool meme_fichier(const QString &a, const QString &b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0)
        return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

bool nom_servable(const Serveur &s, const QString &nom)
{
    if (nom.contains(u'\\') || nom.contains(u'/') || nom.contains(QStringLiteral("..")) || nom.contains(QChar(u'\0')))
        return false;
    if (nom.compare(QStringLiteral("torvane.ini"), Qt::CaseInsensitive) == 0)
        return false;
    return !meme_fichier(s.chemins.rep_appli + nom, s.chemins.fichier_ini);
}

bool envoie_fichier(Serveur &s, const QString &chemin, int16_t slot)
{
    const QString nom = chemin.mid(s.chemins.rep_appli.size());
    QByteArray contenu;
    if (!nom_servable(s, nom) || !lit_par_champs(chemin, contenu)) {
        note_erreur(s, QStringLiteral("fichier non attendu 2   ") + chemin);
        if (!lit_par_champs(s.chemins.rep_appli + QStringLiteral("t_err.htm"), contenu))
            return false;
    }
    QByteArray reponse = vers_octets(s.entete_http);
    reponse.append(contenu);
    if (!s.HTTP_serveur->envoie(slot, reponse))
        return false;
    cede(s);
    fermeture_differee(s, slot, 50);
    return true;
}
