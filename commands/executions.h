// The runs of command files: each launch handed to the launcher under a number of its
// own, journalled at its start and at its end, stopped at duree maximale, its output
// in a file of sorties/ (platform/fichiers/sorties.h).
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

struct Depart;
struct Serveur;

// What a submission learns of its launch once the start was made.
struct IssueDepart {
    int resultat = 0;      // 33: started; otherwise the launch's number
    QString raison;        // why it could not start, in words a household can act on
    uint64_t numero = 0;   // the run's number, once started
    // A run of the same command still running, started this long ago.
    std::optional<std::chrono::seconds> precedente;
};

// The folder of the runs' output files beside the journals, and the numbers that go
// on from its files; run by the start-up once the program's folder is known.
void prepare_executions(Serveur &s);

// Hands the launch of `commande` from rep_commandes to the launcher, which journals
// "OK" or "Erreur" + the number once it was started, in the order asked, then calls
// `apres` (when given) with the outcome; when the launcher's queue is full, waits for
// room, the loop running meanwhile. An entry that cannot be written is logged as a
// failed processing of `requete` (already masked), from `adresse`. May yield.
void lance_commande(Serveur &s, const QString &commande, const QString &adresse = {}, const QString &requete = {},
                    std::function<void(const IssueDepart &)> apres = {});

// Why a start was refused, in words: by the checks before it (depart.erreur 0: by
// its number), or by the exec (the interpreter of the first line missing, the file
// being written, ...).
QString raison_non_lancee(const Depart &depart);
