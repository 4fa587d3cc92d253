#include "platform/echeancier.h"

#include <algorithm>

Echeancier::Echeancier(std::chrono::milliseconds regroupement) : regroupement_(regroupement)
{
    minuterie_.setSingleShot(true);
    minuterie_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&minuterie_, &QTimer::timeout, &minuterie_, [this] { traite(); });
}

void Echeancier::sur_echeance(Echue echue)
{
    echue_ = std::move(echue);
}

bool Echeancier::arme(uint64_t cle, horloge::time_point quand, int64_t valeur)
{
    if (cles_.count(cle))
        return false;
    const auto place = ordre_.emplace(quand, cle);
    cles_.emplace(cle, Entree{place, valeur});
    if (!minuterie_.isActive() || quand < minuterie_pour_)
        programme(true);
    return true;
}

void Echeancier::repousse(uint64_t cle, horloge::time_point quand, int64_t valeur)
{
    const auto trouvee = cles_.find(cle);
    if (trouvee == cles_.end()) {
        arme(cle, quand, valeur);
        return;
    }
    auto noeud = ordre_.extract(trouvee->second.place);
    noeud.key() = quand;
    trouvee->second = Entree{ordre_.insert(std::move(noeud)), valeur};
    if (!minuterie_.isActive() || quand < minuterie_pour_)
        programme(true);
}

bool Echeancier::annule(uint64_t cle)
{
    const auto trouvee = cles_.find(cle);
    if (trouvee == cles_.end())
        return false;
    ordre_.erase(trouvee->second.place);
    cles_.erase(trouvee);
    // The timer stays set for the deadline just cancelled: it then finds nothing due
    // and sets itself for the next one, which costs less than moving it each time.
    allege();
    return true;
}

std::optional<Echeancier::horloge::time_point> Echeancier::echeance(uint64_t cle) const
{
    const auto trouvee = cles_.find(cle);
    if (trouvee == cles_.end())
        return std::nullopt;
    return trouvee->second.place->first;
}

bool Echeancier::parcourt(const std::function<bool(uint64_t cle, int64_t valeur)> &f) const
{
    for (const auto &[quand, cle] : ordre_)
        if (f(cle, cles_.at(cle).valeur))
            return true;
    return false;
}

void Echeancier::traite()
{
    const auto limite = horloge::now() + regroupement_;
    // Each entry is taken out before its call, which may arm or cancel others.
    while (!ordre_.empty() && ordre_.begin()->first <= limite) {
        const uint64_t cle = ordre_.begin()->second;
        const auto trouvee = cles_.find(cle);
        const int64_t valeur = trouvee->second.valeur;
        ordre_.erase(ordre_.begin());
        cles_.erase(trouvee);
        if (echue_)
            echue_(cle, valeur);
    }
    allege();
    programme(false);
}

void Echeancier::programme(bool force)
{
    if (ordre_.empty()) {
        minuterie_.stop();
        return;
    }
    const auto quand = ordre_.begin()->first;
    if (!force && minuterie_.isActive() && minuterie_pour_ <= quand)
        return;
    minuterie_pour_ = quand;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(quand - horloge::now()).count();
    minuterie_.start(static_cast<int>(std::clamp<qint64>(ms, 0, 24LL * 3600 * 1000)));
}

void Echeancier::allege()
{
    if (cles_.bucket_count() > 4096 && cles_.size() * 64 < cles_.bucket_count())
        cles_.rehash(0);
}
