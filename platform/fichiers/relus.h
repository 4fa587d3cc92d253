// The command page's templates: files read again and again by their names, each kept
// open while its name leads to it.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

// A read then costs a stat of the name and a pread of the bytes as they are now,
// instead of an open, a stat, a read and a close. What is read is always the file's
// current content under that name: an edit in place is read at once, a file replaced
// under the name is opened afresh.
class FichiersRelus {
public:
    FichiersRelus() = default;
    ~FichiersRelus();
    FichiersRelus(const FichiersRelus &) = delete;
    FichiersRelus &operator=(const FichiersRelus &) = delete;

    // As lit_fichier(chemin, contenu): false when the name leads to no regular file
    // or it cannot be read (the open never blocks). contenu's buffer is reused when it
    // is its own and big enough. A file whose size and times of change are what they
    // were at its last read, which they had already been for a second, gives the bytes
    // of that read (shared) without reading them again. `lot`, when not 0, names a
    // moment (a batch of the event loop): a file found unchanged under its name at
    // that moment is not looked at again for another read of the same moment.
    bool lit(const QString &chemin, QByteArray &contenu, uint64_t lot = 0);

private:
    struct Ouvert {
        QString chemin;
        QByteArray nom;  // chemin in the system's encoding
        int fd = -1;
        unsigned long long peripherique = 0, noeud = 0;
        // The last read, and what the file looked like then; `sur` once its last change
        // was a second old at that read (a change within the same tick of the
        // filesystem's clock would not show in its times).
        QByteArray lu;
        long long taille = -1;
        timespec modifie{}, change{};
        bool sur = false;
        uint64_t lot = 0;  // the moment it was last found as `lu` shows it
    };
    void oublie(std::size_t i);
    std::vector<Ouvert> ouverts_;  // a handful at most
};

