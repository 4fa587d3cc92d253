// What identifies a file on its file system, and what a read saw of it: its number
// of names, its size and its times of change, and how two such times compare.
#pragma once

#include <QString>

#include <ctime>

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

// The identity of the file a path names (links followed), with its number of names,
// its size and its times of change; false when there is none.
bool identite_fichier(const QString &chemin, IdentiteFichier &identite);

// The same instant, to the nanosecond.
inline bool meme_instant(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// a at least a second before b: a file changed at a is seen as it is by a read begun at
// b, since a later change could not carry the same times (the file system's clock
// ticks within a second).
inline bool une_seconde_avant(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec - 1 || (a.tv_sec == b.tv_sec - 1 && a.tv_nsec <= b.tv_nsec);
}
