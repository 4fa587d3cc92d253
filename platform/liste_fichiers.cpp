#include "platform/liste_fichiers.h"

#include <QDir>
#include <QFileInfo>

QStringList liste_fichiers_commande(const QString &dossier, bool *lisible)
{
    const QFileInfo info(dossier);
    const bool ok = info.isDir() && info.isReadable() && info.isExecutable();
    if (lisible)
        *lisible = ok;
    if (!ok)
        return {};
    // Files only: no folders, no hidden (dot) files, no FIFOs, sockets or devices.
    QDir dir(dossier, QStringLiteral("*bat"), QDir::Name | QDir::IgnoreCase, QDir::Files);
    return dir.entryList();
}
