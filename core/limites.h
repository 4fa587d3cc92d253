// What one source can write to the error log and the journals: rates of entries, and a size cap per file.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <utility>
#include <vector>

struct Serveur;

// A token bucket kept as one moment: when it is full again. An entry passes while that
// moment is at most (burst - 1) intervals ahead of now, and puts it one interval later.
struct SeauEntrees {
    std::chrono::steady_clock::time_point plein{};
};

// The bucket of one source of entries: a peer address, an IPv6 one by its /64.
struct SourceEntrees {
    QString cle;
    SeauEntrees seau;
    uint64_t periode = 0;  // the last summary period in which an entry of it was left out
};

// The rates and caps (tests set them; the build settings give the defaults), the
// buckets of the last `taille_max` sources (the least recently seen one is forgotten
// first), and what was left out since the last summary.
struct LimitesEntrees {
    int rafale = TORVANE_RAFALE_ENTREES;                // entries a source may write at once
    int debit_adresse = TORVANE_DEBIT_ENTREES_ADRESSE;  // then entries a second per source; 0: no limit
    int debit_total = TORVANE_DEBIT_ENTREES_TOTAL;      // entries a second over all; 0: no limit
    qint64 plafond = TORVANE_PLAFOND_JOURNAUX;          // bytes of a month's file; 0: no cap
    qsizetype taille_max = 4096;
    std::list<SourceEntrees> sources;  // least recently seen first
    QHash<QString, std::list<SourceEntrees>::iterator> index;
    SeauEntrees total;
    // Since the last summary: the entries left out, those with no address, the first
    // few sources with their counts, and how many sources had some.
    uint64_t periode = 1;
    qint64 omises = 0;
    qint64 omises_sans_adresse = 0;
    std::vector<std::pair<QString, qint64>> premieres;
    qint64 sources_omises = 0;
    // The files whose cap line is written: their entries go to standard error.
    QStringList plafonnes;
};

// How many sources the summary names before it counts the others.
inline constexpr std::size_t sources_nommees = 5;

// The source an entry from `adresse` counts under: an IPv4 address as it is (an
// IPv4-mapped IPv6 one in its IPv4 form), an IPv6 one by its /64 ("2001:db8:1:2::/64"),
// any other text as it is; empty for none.
QString source_entrees(const QString &adresse);

// Whether an entry from `adresse` (empty: no request behind it, only the rate over all
// applies) may be written now, by the injected steady clock; one that may not is
// counted for the summary. Never yields.
bool entree_admise(Serveur &s, const QString &adresse);

// The summary of the entries left out since the last call, or the empty text when none
// was; the counts start again. Never yields.
QString resume_omises(Serveur &s);

// What an append under the cap did.
enum class AjoutPlafonne { ecrit, plafond, echec };

// Appends `octets` to `chemin` (as ajoute_au_fichier, with `mode`) when the file stays
// within the cap with them. Otherwise nothing of them is written, and the first time
// for that file the line that `ligne_plafond` makes is appended, past the cap; plafond
// is returned (the caller puts the entry on standard error). A file cut back under the
// cap gets the line again when it fills. Never yields.
AjoutPlafonne ajoute_sous_plafond(Serveur &s, const QString &chemin, const QByteArray &octets,
                                  const std::function<QByteArray()> &ligne_plafond, unsigned mode = 0644);

// The cap as the cap lines say it: "64 Mio" for whole mebibytes, otherwise "2000 octets".
QString plafond_lisible(const Serveur &s);
