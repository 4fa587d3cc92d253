// Deadlines by key, served by one single-shot Qt timer set for the earliest of them:
// thousands of armed deadlines cost one timer, not one each.
#pragma once

#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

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
    // Number of keys armed.
    std::size_t nombre() const { return cles_.size(); }
    // Calls `f(cle, valeur)` for the armed keys, earliest deadline first, until it
    // returns true; f must not arm or cancel. True when f did.
    bool parcourt(const std::function<bool(uint64_t cle, int64_t valeur)> &f) const;
    // Runs the callback for every deadline that has come, earliest first, then sets the
    // timer for the next one. The timer calls it; so may anyone.
    void traite();

private:
    using Ordre = std::multimap<horloge::time_point, uint64_t>;
    struct Entree {
        Ordre::iterator place;
        int64_t valeur;
    };

    // Starts the timer for the earliest deadline when it would fire later than that.
    void programme(bool force);
    // Gives the table's buckets back once it holds a small part of what it held.
    void allege();

    std::chrono::milliseconds regroupement_;
    Echue echue_;
    Ordre ordre_;
    std::unordered_map<uint64_t, Entree> cles_;
    QTimer minuterie_;
    horloge::time_point minuterie_pour_{};
};
