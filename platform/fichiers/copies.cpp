#include "platform/fichiers/copies.h"

#include "platform/fichiers/nom_systeme.h"
#include "platform/texte/texte.h"

#include <algorithm>

#include <sys/stat.h>

CopiesFichiers::Copie *CopiesFichiers::cherche(const QString &chemin, IdentiteFichier &identite, uint64_t lot)
{
    std::size_t i = copies_.size();
    while (i > 0 && !meme_texte(copies_[i - 1].chemin, chemin))
        --i;
    if (i == 0)
        return nullptr;
    --i;
    const auto inchange = [&chemin](const IdentiteFichier &f) {
        struct stat info {};
        // The name itself, not what a link would lead to.
        return ::lstat(NomSysteme(chemin).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1
               && static_cast<unsigned long long>(info.st_dev) == f.peripherique
               && static_cast<unsigned long long>(info.st_ino) == f.noeud
               && static_cast<long long>(info.st_size) == f.taille && meme_instant(info.st_mtim, f.modifie)
               && meme_instant(info.st_ctim, f.change);
    };
    // A name already found unchanged at this very moment is not looked at again.
    if (!(lot != 0 && copies_[i].lot == lot) && !inchange(copies_[i].fichier)) {
        copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
        return nullptr;
    }
    copies_[i].lot = lot;
    if (i + 1 != copies_.size())
        std::rotate(copies_.begin() + static_cast<std::ptrdiff_t>(i),
                    copies_.begin() + static_cast<std::ptrdiff_t>(i) + 1, copies_.end());
    identite = copies_.back().fichier;
    return &copies_.back();
}

const QByteArray *CopiesFichiers::trouve(const QString &chemin, IdentiteFichier &identite, uint64_t lot)
{
    Copie *c = cherche(chemin, identite, lot);
    return c ? &c->octets : nullptr;
}

const QByteArray *CopiesFichiers::trouve_apres(const QString &chemin, const QByteArray &avant,
                                               IdentiteFichier &identite, uint64_t lot)
{
    Copie *c = cherche(chemin, identite, lot);
    if (!c)
        return nullptr;
    if (c->jointe.isNull() || c->avant != avant) {
        c->avant = avant;
        c->jointe = avant + c->octets;
    }
    return &c->jointe;
}

void CopiesFichiers::garde(const QString &chemin, const IdentiteFichier &lu, const timespec &debut_lecture,
                           const QByteArray &octets)
{
    if (lu.par_lien || lu.noms != 1 || lu.taille < 0 || lu.taille > taille_max
        || !une_seconde_avant(lu.modifie, debut_lecture) || !une_seconde_avant(lu.change, debut_lecture))
        return;
    for (std::size_t i = 0; i < copies_.size(); ++i)
        if (meme_texte(copies_[i].chemin, chemin)) {
            copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    if (copies_.size() >= copies_max)
        copies_.erase(copies_.begin());
    copies_.push_back({chemin, lu, octets, 0});
}
