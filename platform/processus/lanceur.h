// The launcher: command files started off the event thread by a small pool of
// threads, in the order asked, behind a bounded queue; each outcome is handed back on
// the event thread, in that same order. A start blocks only the thread that makes it,
// until the child's exec: the others go on with the next ones.
#pragma once

#include "platform/processus/depart.h"
#include "platform/processus/enfants.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The outcome of a start (demarre_fichier): depart.resultat 33, or the error number
// and what the exec said.
using IssueLancement = std::function<void(const Depart &depart)>;

class Lanceur {
public:
    // Launches queued and not yet started: a burst of taps waits here, a full queue
    // makes the caller wait for room.
    static constexpr size_t capacite = 64;
    // The threads that make the starts, each one start at a time.
    static constexpr size_t fils_max = 4;

    // The children it starts are kept in `enfants`, which outlives it.
    explicit Lanceur(Enfants &enfants);
    // Makes what is queued, then stops the threads; the children it started are
    // reaped unreported.
    ~Lanceur();
    Lanceur(const Lanceur &) = delete;
    Lanceur &operator=(const Lanceur &) = delete;

    // Queues the start of `dossier` + `nom` (demarre_fichier), its output to `sortie`
    // (empty: /dev/null); the files `a_retirer` (old outputs) are removed after it, by
    // the launcher thread rather than the event thread. Once started (or
    // refused), `au_depart` is called on the event thread with its outcome, then
    // `a_la_fin` at the child's end as Enfants::suit says. False, with nothing
    // queued, when the queue is full. Call on the event thread.
    bool demande(const QString &dossier, const QString &nom, const QByteArray &sortie, IssueLancement au_depart,
                 SuiteCommande a_la_fin, std::vector<QByteArray> a_retirer = {});
    // Waits until every queued launch has been made, and hands their outcomes (event
    // thread); without `avec_suites`, the outcomes are dropped and the children reaped
    // unreported. Nothing waits for a launched command itself.
    void attend_tout(bool avec_suites = true);
    // Launches queued or being made, whose outcome has not been handed yet.
    size_t en_cours() const;

private:
    struct Demande;
    struct Fait;
    void boucle();
    void livre(bool avec_suites);
    void demarre_fils();

    Enfants &enfants_;
    QObject contexte_;  // on the event thread: the outcomes are handed through it
    mutable std::mutex verrou_;
    std::condition_variable travail_;  // something to start, or the end
    std::condition_variable vide_;     // attend_tout: everything started
    std::deque<std::unique_ptr<Demande>> file_;
    // Taken from the queue, in launch order: being started, or started and waiting
    // for the ones before them to be handed.
    std::deque<std::unique_ptr<Fait>> en_vol_;
    std::deque<std::unique_ptr<Fait>> faits_;  // ready to be handed, in launch order
    bool fin_ = false;
    bool livraison_due_ = false;
    std::vector<std::thread> fils_;
};
