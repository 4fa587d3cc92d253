#include "http/fichiers.h"

#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/champs.h"
#include "http/reponse.h"
#include "platform/fichiers/copies.h"
#include "platform/fichiers/fichiers.h"
#include "platform/fichiers/identite.h"
#include "platform/reseau/sockets.h"

#include <QFileInfo>

#include <ctime>

namespace {

// The name of an error log of the program: a month "yyyy-mm" and "_erreur.txt", in
// any letter case.
bool nom_journal_erreurs(QStringView nom)
{
    static const QLatin1StringView fin("_erreur.txt");
    if (nom.size() != 7 + fin.size() || !nom.endsWith(fin, Qt::CaseInsensitive) || nom.at(4) != u'-')
        return false;
    for (const qsizetype i : {0, 1, 2, 3, 5, 6})
        if (!nom.at(i).isDigit() || nom.at(i).unicode() > 0x7F)
            return false;
    return true;
}

// True when a file reached through a symbolic link is one the folder must not serve:
// the settings file, this month's error log, or any file of the program's folder
// whose own name is refused (another month's error log, a temporary settings copy).
bool lien_refuse(const Serveur &s, const QString &chemin, const IdentiteFichier &lu)
{
    IdentiteFichier autre;
    if ((identite_fichier(s.chemins.fichier_ini, autre) && lu == autre)
        || (identite_fichier(chemin_journal_erreurs(s), autre) && lu == autre))
        return true;
    const QFileInfo cible(QFileInfo(chemin).canonicalFilePath());
    return cible.absolutePath() == QFileInfo(s.chemins.rep_appli).canonicalFilePath()
           && !nom_servable(s, cible.fileName());
}

// Reads the file unless its name is refused, it has several names (hard links: a
// link made to the settings file or to an error log, which keeps the file's secrets
// under a name of its own, even once a save has put a new settings file in place), or
// it is reached through a symbolic link to a refused file. A file reached by its one
// and only name, not through a link, cannot be a refused file under another name.
bool lit_servable(Serveur &s, const QString &chemin, QByteArray &contenu, bool tel_quel)
{
    if (!nom_servable(s, QStringView(chemin).sliced(std::min(s.chemins.rep_appli.size(), chemin.size()))))
        return false;
    // The TLS certificate and key in use, under whatever name they are reached.
    const auto paire_tls = [&s](const IdentiteFichier &f) {
        return (s.tls.identite_certificat.noeud != 0 && f == s.tls.identite_certificat)
               || (s.tls.identite_cle.noeud != 0 && f == s.tls.identite_cle);
    };
    IdentiteFichier lu;
    // A file kept is one name of one file, no link: only the pair in use is still to see.
    // The requests of one batch of the loop were all in hand when it began: one look at
    // the name serves them all.
    const uint64_t lot = s.HTTP_serveur ? s.HTTP_serveur->lot() : 0;
    // What precedes the file (the header) is joined to the kept copy once, not per answer.
    if (const QByteArray *copie = s.fichiers_servis->trouve_apres(chemin, contenu, lu, lot)) {
        if (paire_tls(lu))
            return false;
        contenu = *copie;
        return true;
    }
    const qsizetype debut = contenu.size();
    timespec debut_lecture{};
    clock_gettime(CLOCK_REALTIME, &debut_lecture);
    if (!(tel_quel ? lit_fichier_a_la_suite(chemin, contenu, &lu) : lit_par_champs_a_la_suite(chemin, contenu, &lu)))
        return false;
    if (lu.noms > 1 || paire_tls(lu) || (lu.par_lien && lien_refuse(s, chemin, lu))) {
        contenu.truncate(debut);
        return false;
    }
    s.fichiers_servis->garde(chemin, lu, debut_lecture, contenu.sliced(debut));
    return true;
}

} // namespace

bool nom_servable(const Serveur &, QStringView nom)
{
    // One pass for what no served name may hold: a separator, "..", NUL.
    char16_t avant = 0;
    for (const QChar c : nom) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'/' || u == 0 || (u == u'.' && avant == u'.'))
            return false;
        avant = u;
    }
    // The program's own files, by a name of their length only.
    if (nom.size() == 11
        && (nom.compare(QLatin1StringView("torvane.ini"), Qt::CaseInsensitive) == 0
            || nom.compare(QLatin1StringView("torvane.key"), Qt::CaseInsensitive) == 0
            || nom.compare(QLatin1StringView("torvane.crt"), Qt::CaseInsensitive) == 0))
        return false;
    return !nom_journal_erreurs(nom);
}

bool fichier_tel_quel(QStringView nom)
{
    static const QLatin1StringView noms[] = {QLatin1StringView("favicon.ico"), QLatin1StringView("apple-touch-icon.png"),
                                             QLatin1StringView("manifest.json"), QLatin1StringView("icone-192.png"),
                                             QLatin1StringView("icone-512.png")};
    for (const QLatin1StringView n : noms)
        if (nom == n)
            return true;
    return false;
}

bool envoie_fichier(Serveur &s, const QString &chemin, int16_t slot, const QString &adresse)
{
    // The file is read behind the header, so that the answer goes out as it was read.
    QByteArray contenu = entete_octets(s);
    const bool tel_quel =
        chemin.size() > s.chemins.rep_appli.size() && chemin.startsWith(s.chemins.rep_appli)
        && fichier_tel_quel(QStringView(chemin).sliced(s.chemins.rep_appli.size()));
    if (!lit_servable(s, chemin, contenu, tel_quel)) {
        note_erreur_de(s, adresse, QStringLiteral("fichier non attendu 2   ") + chemin);
        if (!lit_par_champs_a_la_suite(s.chemins.rep_appli + QStringLiteral("t_err.htm"), contenu))
            return false;
    }
    return repond(s, slot, {.entete_compris = true, .octets = std::move(contenu)});
}
