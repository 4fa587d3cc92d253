// Deadlines by key, served by one single-shot Qt timer set for the earliest of them:
// thousands of armed deadlines cost one timer, not one each, and no allocation each.
#pragma once

#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Echeancier {
public:
    using horloge = std::chrono::steady_clock;
    // Called for a key whose deadline has come, with the value it was armed with; the
    // entry is already gone, so the call may arm or cancel any key, this one included.
    using Echue = std::function<void(uint64_t cle, int64_t valeur)>;

    // Deadlines within `regroupement` after the earliest are served by the same timer
    // event. Nothing is called before sur_echeance() has given the callback.
    explicit Echeancier(std::chrono::milliseconds regroupement = std::chrono::milliseconds(0));
    Echeancier(const Echeancier &) = delete;
    Echeancier &operator=(const Echeancier &) = delete;

    // The callback of the deadlines that come; call before the first one is armed.
    void sur_echeance(Echue echue);
    // Arms `cle` to come due at `quand`, carrying `valeur`. False, nothing changed,
    // when `cle` is armed already (it keeps its deadline).
    bool arme(uint64_t cle, horloge::time_point quand, int64_t valeur = 0);
    // Arms `cle` for `quand`, carrying `valeur`; a deadline already armed for it moves
    // to `quand` (no allocation then).
    void repousse(uint64_t cle, horloge::time_point quand, int64_t valeur = 0);
    // Takes `cle` off; false when it was not armed.
    bool annule(uint64_t cle);
    // The deadline of `cle`, or nothing when it is not armed.
    std::optional<horloge::time_point> echeance(uint64_t cle) const;
    // The value `cle` was armed with, or nothing when it is not armed.
    std::optional<int64_t> valeur(uint64_t cle) const;
    // Number of keys armed.
    std::size_t nombre() const { return tas_.size(); }
    // The key with the earliest deadline (the first armed among equal ones) and its
    // value, found at once; nothing when none is armed.
    std::optional<std::pair<uint64_t, int64_t>> premier() const;
    // Calls `f(cle, valeur)` for the armed keys, earliest deadline first, until it
    // returns true; f must not arm or cancel. True when f did.
    bool parcourt(const std::function<bool(uint64_t cle, int64_t valeur)> &f) const;
    // Runs the callback for every deadline that has come, earliest first, then sets the
    // timer for the next one. The timer calls it; so may anyone.
    void traite();

private:
    // One armed deadline. Nodes live in a pool reused from one deadline to the next:
    // arming allocates nothing once the pool has grown to the busiest moment's size.
    struct Noeud {
        horloge::time_point quand;
        uint64_t rang;    // arming order: equal deadlines come in the order they were armed
        uint64_t cle;
        int64_t valeur;
        uint32_t place;   // index in tas_
    };

    // Starts the timer for the earliest deadline when it would fire later than that.
    void programme(bool force);
    // Gives memory back once the schedule holds a small part of what it held.
    void allege();

    bool avant(uint32_t a, uint32_t b) const;
    void monte(uint32_t place);
    void descend(uint32_t place);
    // Takes node n out of the heap, the table and the pool.
    void retire(uint32_t n);

    // The table from key to node: open addressing over a power-of-two array of node
    // numbers + 1 (0: empty), linear probing, deletion by shifting back.
    uint32_t *case_de(uint64_t cle);
    const uint32_t *case_de(uint64_t cle) const;
    void insere_cle(uint64_t cle, uint32_t n);
    void efface_cle(uint64_t cle);
    void redimensionne(std::size_t capacite);

    std::chrono::milliseconds regroupement_;
    Echue echue_;
    std::vector<Noeud> noeuds_;
    std::vector<uint32_t> libres_;
    std::vector<uint32_t> tas_;
    std::vector<uint32_t> cles_;
    uint64_t prochain_rang_ = 0;
    QTimer minuterie_;
    horloge::time_point minuterie_pour_{};
};
