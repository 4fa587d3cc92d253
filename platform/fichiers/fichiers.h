// Small file helpers: whole writes and appends, whole reads, and process limits.
#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>

#include <cstddef>
#include <vector>

// Writes all the bytes to the descriptor, write() again after a short write or an
// EINTR; false when a write fails or writes nothing.
bool ecrit_tout(int fd, const QByteArray &octets);

// Appends the bytes to the file (created when missing, with the permissions `mode`
// less the umask) in one write. All or nothing: when the write falls short (disk
// full), the file is cut back to its old length. False when the file cannot be opened
// or written, or is not a regular file (the open never blocks on a named pipe).
bool ajoute_au_fichier(const QString &chemin, const QByteArray &octets, unsigned mode = 0644);

// The identity of a file on its file system: two names of one file share it.
struct IdentiteFichier {
    unsigned long long peripherique = 0;
    unsigned long long noeud = 0;
    // How the file was reached, filled by lit_fichier: its number of names, and
    // whether the name read was a symbolic link.
    unsigned long long noms = 0;
    bool par_lien = false;
    // Its size and times of change as read (filled by lit_fichier).
    long long taille = -1;
    timespec modifie{}, change{};
    // Same file: same device and node.
    bool operator==(const IdentiteFichier &autre) const
    {
        return peripherique == autre.peripherique && noeud == autre.noeud;
    }
};

// Reads a regular file whole; `identite`, when given, receives the identity of the
// file read. False when it cannot be opened or read (missing, a folder, a named pipe,
// a socket or a device, no permission); the open never blocks.
bool lit_fichier(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite = nullptr);
// As lit_fichier, the bytes appended to what `contenu` holds (an answer's header,
// say), which stays as it is whatever the outcome.
bool lit_fichier_a_la_suite(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite = nullptr);
// As lit_fichier; when it fails, *raison (when given) says why: the system's words for
// the call that failed ("Is a directory" for a folder), or that it is no regular file.
bool lit_fichier_avec_raison(const QString &chemin, QByteArray &contenu, QString *raison);
// The system's words for error number `erreur` (errno), in its locale.
QString raison_systeme(int erreur);
// The lines counted so far in a file that only grows (a journal): the file, and how
// many line ends its first `jusqu_a` bytes hold. Kept by the caller between reads.
struct LignesComptees {
    unsigned long long peripherique = 0, noeud = 0;
    long long jusqu_a = 0;
    long long lignes = 0;
};

// Reads the end of a regular file: the whole file when it holds at most `plafond`
// bytes, otherwise its last whole lines within the last `plafond` bytes (from just
// after a line end), never more in memory. *debut receives where they start, and
// *avant the line ends before that point, counted from `compte` onward (a file
// that is the same and has only grown is counted from where the last count
// stopped). False as lit_fichier (the open never blocks).
bool lit_fin_de_fichier(const QString &chemin, qsizetype plafond, QByteArray &contenu, long long *debut,
                        long long *avant, LignesComptees &compte);
// The identity of the file a path names (links followed); false when there is none.
bool identite_fichier(const QString &chemin, IdentiteFichier &identite);
// True when nothing at all stands under the name: no file, folder or pipe, not even a
// link that leads nowhere.
bool nom_absent(const QString &chemin);

// Files read again and again by their names (the command page's templates). Each
// stays open while its name leads to it: a read then costs a stat of the name and a
// pread of the bytes as they are now, instead of an open, a stat, a read and a close.
// What is read is always the file's current content under that name: an edit in place
// is read at once, a file replaced under the name is opened afresh.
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

// Raises the soft limit of open files to the hard limit.
void releve_limite_fichiers();
