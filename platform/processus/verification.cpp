#include "platform/processus/verification.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

int numero_lancement(int erreur)
{
    switch (erreur) {
    case ENOENT: return 2;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EACCES: case EPERM: return 5;
    case ENOMEM: case EAGAIN: case E2BIG: return 8;
    case ETXTBSY: return 26;
    case ENOEXEC: return 11;
    default: return 11;
    }
}

int prepare_depart(const QString &dossier, const QString &nom, QByteArray &d, QByteArray &chemin, bool &executable)
{
    const QString dossier_absolu = QDir(dossier).absolutePath();
    d = QFile::encodeName(dossier_absolu);
    struct stat info {};
    if (dossier.isEmpty() || ::stat(d.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return 3;
    if (nom.isEmpty() || nom.contains(u'/') || nom.contains(QChar(u'\0')))
        return 2;
    chemin = QFile::encodeName(dossier_absolu + u'/' + nom);
    if (::stat(chemin.constData(), &info) != 0)
        return numero_lancement(errno);
    if (!S_ISREG(info.st_mode))
        return 31;
    executable = ::access(chemin.constData(), X_OK) == 0;
    if (!executable && ::access(chemin.constData(), R_OK) != 0)
        return 5;
    return 0;
}

int verifie_fichier(const QString &dossier, const QString &nom)
{
    QByteArray d, chemin;
    bool executable = false;
    return prepare_depart(dossier, nom, d, chemin, executable);
}
