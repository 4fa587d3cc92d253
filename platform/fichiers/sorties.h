// The output files of the runs: a folder with one file a run, named by the run's
// number, which the run's stdout and stderr append to directly. A file that grows
// past `borne` of disk has its start punched out (a hole: the file keeps its length,
// its last `garde` bytes stay), as soon as the folder's watch sees it written and at
// the run's end; the folder keeps the files of the last `fichiers_max` runs within
// `dossier_max`, the oldest removed first. Nothing here ever blocks or stops a
// writer; a file written while no server watches grows unbounded until one does.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <vector>

class QSocketNotifier;

class Sorties {
public:
    static constexpr long long borne = 1 << 20;   // the disk a file may take before its start goes
    static constexpr long long garde = 1 << 19;   // what stays of it then
    static constexpr size_t fichiers_max = 200;
    static constexpr long long dossier_max = 64ll << 20;

    // The folder `dossier`, made when absent; the numbers its files carry are found.
    explicit Sorties(const QString &dossier);
    ~Sorties();
    Sorties(const Sorties &) = delete;
    Sorties &operator=(const Sorties &) = delete;

    // The folder could be made and opened: files can be written to it.
    bool pret() const { return dossier_fd_ >= 0; }
    // The highest number of a file found in the folder at the start, 0 when none.
    uint64_t dernier_numero() const { return dernier_; }
    // The path of run `numero`'s file, in the system's encoding.
    QByteArray chemin(uint64_t numero) const;
    // Run `numero` is about to write to its file: it is watched and bounded while it
    // runs. The oldest files past the folder's limits are forgotten here and their
    // paths returned, for the caller to remove off the event thread (the start does,
    // before it makes the new file). Event thread.
    std::vector<QByteArray> reserve(uint64_t numero);
    // The start of run `numero` failed: its file was never left (the start removes it).
    void abandonne(uint64_t numero);
    // Run `numero` has ended: its file is bounded a last time when the watch saw it
    // written, and counted as it stays.
    void finit(uint64_t numero);

    // The last `plafond` bytes of run `numero`'s file, and how many bytes were written
    // before them; `existe` false when the file is gone or cannot be read.
    struct Fin {
        bool existe = false;
        QByteArray octets;
        long long plus_anciens = 0;
    };
    Fin fin(uint64_t numero, qsizetype plafond) const;
    // The disk that run `numero`'s file takes now (its allocated blocks), -1 when absent.
    long long disque(uint64_t numero) const;

private:
    struct Fichier {
        long long disque = 0;
        bool en_cours = false;
        bool ecrit = false;  // the watch saw it written
    };
    // Punches out the start of file `numero` when it takes more than `borne`.
    void borne_fichier(uint64_t numero);
    // Forgets the oldest files that are not being written, past the folder's limits,
    // and returns their names.
    std::vector<QByteArray> elague();
    // Removes the files elague() gave.
    void retire(const std::vector<QByteArray> &noms);
    // The watch saw files written: each is bounded, then the watch rests a moment.
    void lit_evenements();

    QByteArray dossier_;  // ends with "/"
    int dossier_fd_ = -1;
    int veille_fd_ = -1;  // inotify on the folder
    QSocketNotifier *veille_ = nullptr;
    QTimer repos_;
    QObject contexte_;
    uint64_t dernier_ = 0;
    std::map<uint64_t, Fichier> fichiers_;  // oldest first
    long long total_ = 0;
};
