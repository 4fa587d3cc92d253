// The identity of the file a name leads to.
#include "platform/fichiers/identite.h"

#include "platform/fichiers/nom_systeme.h"

#include <sys/stat.h>

bool identite_fichier(const QString &chemin, IdentiteFichier &identite)
{
    struct stat info {};
    if (::stat(NomSysteme(chemin).constData(), &info) != 0)
        return false;
    identite = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    identite.noms = static_cast<unsigned long long>(info.st_nlink);
    identite.taille = static_cast<long long>(info.st_size);
    identite.modifie = info.st_mtim;
    identite.change = info.st_ctim;
    return true;
}
