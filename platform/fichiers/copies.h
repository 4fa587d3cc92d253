// The served folder's small pages: copies of files kept as they were read, while their
// name still leads to the same unchanged file.
#pragma once

#include "platform/fichiers/identite.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

// Small files served again and again (the served folder's pages), kept as they were
// read while their name still leads to the same unchanged file: such a file then costs
// one lstat of its name instead of an open, a stat, a read and a close. Only a file
// reached by its one name (no symbolic link, no other hard link) is kept, and only
// once its last change was a second old when the read began, so that a change within
// the same tick of the filesystem's clock cannot hide behind unchanged times.
class CopiesFichiers {
public:
    static constexpr std::size_t copies_max = 8;
    static constexpr long long taille_max = 64 * 1024;

    // The bytes kept for `chemin` when its name is, as at the read that kept them, the
    // one name of a regular file of the same identity, size and times of change; the
    // file's identity in `identite`. Null otherwise (what was kept for it goes). `lot`,
    // when not 0, names a moment (a batch of the event loop): a name found so at that
    // moment is not looked at again for another request of the same moment.
    const QByteArray *trouve(const QString &chemin, IdentiteFichier &identite, uint64_t lot = 0);
    // As trouve, the kept bytes preceded by `avant` (an answer's header): joined once and
    // kept beside the copy while `avant` stays byte for byte the same, so that a file
    // answered again and again goes out shared rather than copied anew each time.
    const QByteArray *trouve_apres(const QString &chemin, const QByteArray &avant, IdentiteFichier &identite,
                                   uint64_t lot = 0);
    // Keeps `octets`, what a read of `chemin` begun at `debut_lecture` (the system's
    // clock) gave for the file `lu`, when that file may be kept.
    void garde(const QString &chemin, const IdentiteFichier &lu, const timespec &debut_lecture,
               const QByteArray &octets);

private:
    struct Copie {
        QString chemin;
        IdentiteFichier fichier;
        QByteArray octets;
        uint64_t lot;  // the moment its name was last found leading to it unchanged
        QByteArray avant{}, jointe{};  // the last prefix asked for, and it followed by octets
    };
    Copie *cherche(const QString &chemin, IdentiteFichier &identite, uint64_t lot);
    std::vector<Copie> copies_;  // the last used at the end
};
