// The process-wide pseudo-random generator: seeded once, draws numbers in [0, 1).
#pragma once

#include <cstdint>
#include <random>

class Hasard {
public:
    void graine(uint64_t valeur) { moteur_.seed(valeur); }
    // The next number r, 0 <= r < 1, every value of floor(9 r) equally likely.
    double suivant() { return static_cast<double>(moteur_() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 moteur_{0};
};
