// The end of a file that only grows (a journal), read whole lines at a time, with the
// line ends before it counted once and kept between reads.
#pragma once

#include <QByteArray>
#include <QString>

// The lines counted so far in a file that only grows: the file, and how many line
// ends its first `jusqu_a` bytes hold. Kept by the caller between reads.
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
