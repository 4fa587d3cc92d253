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

// The line of `octets` that holds position `p`, without its line end.
QByteArrayView ligne_de(QByteArrayView octets, qsizetype p)
{
    const qsizetype debut = p > 0 ? octets.lastIndexOf('\n', p - 1) + 1 : 0;
    qsizetype fin = octets.indexOf('\n', p);
    if (fin < 0)
        fin = octets.size();
    return octets.sliced(debut, fin - debut);
}

// The line, its leading blanks skipped, begins with `tete` in any letter case.
bool commence_par(QByteArrayView ligne, QByteArrayView tete)
{
    qsizetype i = 0;
    while (i < ligne.size() && (ligne[i] == ' ' || ligne[i] == '\t'))
        ++i;
    return ligne.size() - i >= tete.size() && qstrnicmp(ligne.data() + i, tete.data(), tete.size()) == 0;
}

// A PEM private key of any kind: a line that begins with "-----BEGIN" and ends with
// "PRIVATE KEY-----" (blanks and a CR around it aside). A line that only quotes one
// (a journal's entry of a Device value) begins otherwise.
bool cle_privee_pem(QByteArrayView octets)
{
    static constexpr QByteArrayView fin("PRIVATE KEY-----");
    for (qsizetype p = octets.indexOf(fin); p >= 0; p = octets.indexOf(fin, p + fin.size())) {
        QByteArrayView ligne = ligne_de(octets, p);
        while (!ligne.isEmpty() && (ligne.back() == '\r' || ligne.back() == ' ' || ligne.back() == '\t'))
            ligne.chop(1);
        if (commence_par(ligne, "-----BEGIN") && ligne.endsWith(fin))
            return true;
    }
    return false;
}

// A copy of the settings: a "[WEB]" section line and a "formule secrete" key line.
bool copie_des_reglages(QByteArrayView octets)
{
    bool section = false, formule = false;
    for (qsizetype debut = 0; debut < octets.size() && !(section && formule);) {
        qsizetype fin = octets.indexOf('\n', debut);
        if (fin < 0)
            fin = octets.size();
        const QByteArrayView ligne = octets.sliced(debut, fin - debut);
        section = section || commence_par(ligne, "[WEB]");
        formule = formule || commence_par(ligne, "formule secrete");
        debut = fin + 1;
    }
    return section && formule;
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
    if (!lit_fichier_a_la_suite(chemin, contenu, &lu))
        return false;
    // A secret is refused by what it holds, whatever its name: looked at in the bytes
    // just read, before they are joined field by field.
    if (lu.noms > 1 || paire_tls(lu) || (lu.par_lien && lien_refuse(s, chemin, lu))
        || tient_un_secret(QByteArrayView(contenu).sliced(debut))) {
        contenu.truncate(debut);
        return false;
    }
    if (!tel_quel)
        joint_a_la_suite(contenu, debut);
    s.fichiers_servis->garde(chemin, lu, debut_lecture, contenu.sliced(debut));
    return true;
}

} // namespace

bool nom_servable(const Serveur &s, QStringView nom)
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
    // The known devices' file, and the new one while it is written.
    if (nom.startsWith(fichier_connus, Qt::CaseInsensitive))
        return false;
    // The TLS pair under the names the settings give it, in any letter case.
    for (const QString *configure : {&s.reglages.certificat, &s.reglages.cle_privee}) {
        const QStringView fichier = QStringView(*configure).sliced(configure->lastIndexOf(u'/') + 1);
        if (!fichier.isEmpty() && nom.compare(fichier, Qt::CaseInsensitive) == 0)
            return false;
    }
    return !nom_journal_erreurs(nom);
}

bool tient_un_secret(QByteArrayView octets)
{
    // A file without the brackets holds no section.
    return cle_privee_pem(octets) || (octets.indexOf("[") >= 0 && copie_des_reglages(octets));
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
    if (!lit_servable(s, chemin, contenu, tel_quel))
        return envoie_fichier_absent(s, chemin, slot, adresse);
    return repond(s, slot, {.entete_compris = true, .octets = std::move(contenu)});
}

bool envoie_fichier_absent(Serveur &s, const QString &chemin, int16_t slot, const QString &adresse)
{
    note_erreur_de(s, adresse, QStringLiteral("fichier non attendu 2   ") + chemin);
    QByteArray contenu = entete_octets(s);
    if (!lit_par_champs_a_la_suite(s.chemins.rep_appli + QStringLiteral("t_err.htm"), contenu))
        return false;
    return repond(s, slot, {.entete_compris = true, .octets = std::move(contenu)});
}
