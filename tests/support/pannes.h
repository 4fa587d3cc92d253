// Fixtures of the fault tests: a tmpfs program folder, a full disk, standard error
// caught, an action run inside a handler's yield, and the real program in a child.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QProcess;
class QTemporaryDir;

// A small tmpfs over a folder, for one test; unmounted (lazily) when it goes.
class Montage {
public:
    explicit Montage(const QString &dossier);
    ~Montage();
    Montage(const Montage &) = delete;
    Montage &operator=(const Montage &) = delete;
    // Mounts `taille` ("64k", "1m"): empty on success, otherwise why it was refused.
    QString monte(const QByteArray &taille);
    // Remounts it read-only; false when refused.
    bool lecture_seule();

private:
    QByteArray point_;
    QByteArray options_;
    bool monte_ = false;
};

// Fills the file system of `chemin` with that one file; true once no block is left.
bool remplit(const QString &chemin);

// Standard error (descriptor 2) goes to a temporary file while this lives.
class SortieErreurs {
public:
    SortieErreurs();
    ~SortieErreurs();
    SortieErreurs(const SortieErreurs &) = delete;
    SortieErreurs &operator=(const SortieErreurs &) = delete;
    // What was written so far, as UTF-8.
    QString texte() const;

private:
    QString chemin_;
    int fd_ = -1;
    int ancienne_ = -1;
};

// Counts the passes of the event loop made once `commencee` holds and runs `action` in
// the k-th. A route's yields are such passes when `commencee` tells that its request's
// handling began: the handling never returns to the loop between two yields. Queued
// again after every pass; a pass never runs what was queued during it.
class Guetteur : public QObject {
public:
    Guetteur(std::function<bool()> commencee, int k, std::function<void()> action);
    bool fait() const { return fait_; }

private:
    void arme();
    void passe();
    std::function<bool()> commencee_;
    int k_;
    int vues_ = 0;
    bool fait_ = false;
    std::function<void()> action_;
};

// A blocking loopback connection with 5 s send and receive timeouts; -1 on failure.
int connecte_bloquant(int port);
// One request to a server of another process: what came until the page's end, the
// server's close or a 5 s silence.
QByteArray demande_bloquante(int port, const QByteArray &texte);
// CPU time (user and system) that process `pid` has used, in seconds; -1 when unknown.
double temps_cpu(qint64 pid);
// Starts the program built beside the tests (TORVANE_BIN) from `dossier`, windowless,
// with both limits of open files at `descripteurs`, after laying the error page there;
// `reglages` holds extra lines of its settings section (CR LF ended). The port it
// serves once it answers, or 0.
int lance_programme(QProcess &programme, const QTemporaryDir &dossier, int descripteurs,
                    const QByteArray &reglages = {});
