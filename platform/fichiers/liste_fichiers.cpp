#include "platform/fichiers/liste_fichiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// A name that ends in "bat" or in ".sh", in any letter case.
bool nom_de_commande(const QByteArray &nom)
{
    const auto finit_par = [&nom](const char *fin, qsizetype longueur) {
        return nom.size() >= longueur && ::strcasecmp(nom.constData() + nom.size() - longueur, fin) == 0;
    };
    return finit_par("bat", 3) || finit_par(".sh", 3);
}

// Command files of the folder whose names are no valid UTF-8 (the list above leaves
// them out).
int noms_illisibles(const QString &dossier)
{
    const QByteArray chemin = QFile::encodeName(dossier);
    DIR *d = ::opendir(chemin.constData());
    if (!d)
        return 0;
    int n = 0;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray nom(e->d_name);
        if (nom.startsWith('.') || !nom_de_commande(nom))
            continue;
        if (QFile::encodeName(QFile::decodeName(nom)) == nom)
            continue;
        struct stat info {};
        if (::stat((chemin + '/' + nom).constData(), &info) == 0 && S_ISREG(info.st_mode))
            ++n;
    }
    ::closedir(d);
    return n;
}

} // namespace

QStringList liste_fichiers_commande(const QString &dossier, bool *lisible, int *illisibles)
{
    const QFileInfo info(dossier);
    const bool ok = info.isDir() && info.isReadable() && info.isExecutable();
    if (lisible)
        *lisible = ok;
    if (illisibles)
        *illisibles = ok ? noms_illisibles(dossier) : 0;
    if (!ok)
        return {};
    // Files only: no folders, no hidden (dot) files, no FIFOs, sockets or devices.
    QDir dir(dossier, QString(), QDir::Name | QDir::IgnoreCase, QDir::Files);
    dir.setNameFilters({QStringLiteral("*bat"), QStringLiteral("*.sh")});
    return dir.entryList();
}
