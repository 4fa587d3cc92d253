// The children of one server that were started and are not yet reaped: a record each
// while it runs, none once reaped. Each end is seen from the event loop, through a
// pidfd, or on SIGCHLD where no pidfd could be had; nothing ever waits for a child.
#pragma once

#include <chrono>
#include <functional>
#include <sys/types.h>

// How a started command ended.
struct FinCommande {
    bool par_signal = false;  // ended by signal `numero`; otherwise exited with status `numero`
    int numero = 0;
    std::chrono::nanoseconds duree{0};  // from its start to its reaping, on the steady clock
};
using SuiteCommande = std::function<void(const FinCommande &)>;

class Enfants {
public:
    Enfants();
    // No call is made any more; the children still running are reaped as they end,
    // from the application's event loop (their records go with the application at
    // the latest).
    ~Enfants();
    Enfants(const Enfants &) = delete;
    Enfants &operator=(const Enfants &) = delete;

    // Keeps the record of child `pid`, started at `debut`, while it runs: once it has
    // ended, the event loop reaps it and calls `a_la_fin` (when given) with how it
    // ended. Event thread only.
    void suit(pid_t pid, std::chrono::steady_clock::time_point debut, SuiteCommande a_la_fin);
    // Reaps the children that have ended; the children started and not yet reaped.
    int en_cours();

private:
    class Registre;
    Registre *registre_;  // its own until this goes; then the application's while children run
};
