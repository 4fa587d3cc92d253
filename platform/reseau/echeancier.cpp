#include "platform/reseau/echeancier.h"

#include <algorithm>
#include <bit>

namespace {

constexpr uint32_t aucun = UINT32_MAX;
constexpr std::size_t capacite_min = 16;

std::size_t dispersion(uint64_t cle, std::size_t masque)
{
    return static_cast<std::size_t>((cle * 0x9E3779B97F4A7C15ull) >> 32) & masque;
}

} // namespace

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

// The heap orders nodes by deadline, then by arming order.
bool Echeancier::avant(uint32_t a, uint32_t b) const
{
    const Noeud &x = noeuds_[a], &y = noeuds_[b];
    return x.quand != y.quand ? x.quand < y.quand : x.rang < y.rang;
}

void Echeancier::monte(uint32_t place)
{
    const uint32_t n = tas_[place];
    while (place > 0) {
        const uint32_t parent = (place - 1) / 2;
        if (!avant(n, tas_[parent]))
            break;
        tas_[place] = tas_[parent];
        noeuds_[tas_[place]].place = place;
        place = parent;
    }
    tas_[place] = n;
    noeuds_[n].place = place;
}

void Echeancier::descend(uint32_t place)
{
    const uint32_t n = tas_[place];
    const auto taille = static_cast<uint32_t>(tas_.size());
    for (;;) {
        uint32_t fils = 2 * place + 1;
        if (fils >= taille)
            break;
        if (fils + 1 < taille && avant(tas_[fils + 1], tas_[fils]))
            ++fils;
        if (!avant(tas_[fils], n))
            break;
        tas_[place] = tas_[fils];
        noeuds_[tas_[place]].place = place;
        place = fils;
    }
    tas_[place] = n;
    noeuds_[n].place = place;
}

void Echeancier::retire(uint32_t n)
{
    const uint32_t place = noeuds_[n].place;
    const uint32_t dernier = tas_.back();
    tas_.pop_back();
    if (dernier != n) {
        tas_[place] = dernier;
        noeuds_[dernier].place = place;
        if (place > 0 && avant(dernier, tas_[(place - 1) / 2]))
            monte(place);
        else
            descend(place);
    }
    efface_cle(noeuds_[n].cle);
    libres_.push_back(n);
}

uint32_t *Echeancier::case_de(uint64_t cle)
{
    return const_cast<uint32_t *>(static_cast<const Echeancier *>(this)->case_de(cle));
}

const uint32_t *Echeancier::case_de(uint64_t cle) const
{
    if (cles_.empty())
        return nullptr;
    const std::size_t masque = cles_.size() - 1;
    for (std::size_t i = dispersion(cle, masque);; i = (i + 1) & masque) {
        if (cles_[i] == 0)
            return nullptr;
        if (noeuds_[cles_[i] - 1].cle == cle)
            return &cles_[i];
    }
}

void Echeancier::insere_cle(uint64_t cle, uint32_t n)
{
    // At most half full, so that probes stay short and an empty case always ends them.
    if ((tas_.size() + 1) * 2 > cles_.size())
        redimensionne(std::max(capacite_min, cles_.size() * 2));
    const std::size_t masque = cles_.size() - 1;
    std::size_t i = dispersion(cle, masque);
    while (cles_[i] != 0)
        i = (i + 1) & masque;
    cles_[i] = n + 1;
}

void Echeancier::efface_cle(uint64_t cle)
{
    uint32_t *c = case_de(cle);
    if (!c)
        return;
    const std::size_t masque = cles_.size() - 1;
    std::size_t trou = static_cast<std::size_t>(c - cles_.data());
    cles_[trou] = 0;
    // Entries after the hole move back into it when their home lies at or before it.
    for (std::size_t i = (trou + 1) & masque; cles_[i] != 0; i = (i + 1) & masque) {
        const std::size_t maison = dispersion(noeuds_[cles_[i] - 1].cle, masque);
        if (((i - maison) & masque) >= ((i - trou) & masque)) {
            cles_[trou] = cles_[i];
            cles_[i] = 0;
            trou = i;
        }
    }
}

void Echeancier::redimensionne(std::size_t capacite)
{
    std::vector<uint32_t> anciennes;
    anciennes.swap(cles_);
    cles_.assign(capacite, 0);
    const std::size_t masque = capacite - 1;
    for (const uint32_t v : anciennes) {
        if (v == 0)
            continue;
        std::size_t i = dispersion(noeuds_[v - 1].cle, masque);
        while (cles_[i] != 0)
            i = (i + 1) & masque;
        cles_[i] = v;
    }
}

bool Echeancier::arme(uint64_t cle, horloge::time_point quand, int64_t valeur)
{
    if (case_de(cle))
        return false;
    uint32_t n;
    if (!libres_.empty()) {
        n = libres_.back();
        libres_.pop_back();
    } else {
        n = static_cast<uint32_t>(noeuds_.size());
        noeuds_.push_back({});
    }
    noeuds_[n] = Noeud{quand, prochain_rang_++, cle, valeur, aucun};
    insere_cle(cle, n);
    tas_.push_back(n);
    monte(static_cast<uint32_t>(tas_.size() - 1));
    if (!minuterie_.isActive() || quand < minuterie_pour_)
        programme(true);
    return true;
}

void Echeancier::repousse(uint64_t cle, horloge::time_point quand, int64_t valeur)
{
    const uint32_t *c = case_de(cle);
    if (!c) {
        arme(cle, quand, valeur);
        return;
    }
    const uint32_t n = *c - 1;
    Noeud &noeud = noeuds_[n];
    const bool plus_tot = quand < noeud.quand;
    noeud.quand = quand;
    noeud.rang = prochain_rang_++;
    noeud.valeur = valeur;
    if (plus_tot)
        monte(noeud.place);
    else
        descend(noeud.place);
    if (!minuterie_.isActive() || quand < minuterie_pour_)
        programme(true);
}

bool Echeancier::annule(uint64_t cle)
{
    const uint32_t *c = case_de(cle);
    if (!c)
        return false;
    retire(*c - 1);
    // The timer stays set for the deadline just cancelled: it then finds nothing due
    // and sets itself for the next one, which costs less than moving it each time.
    allege();
    return true;
}

std::optional<Echeancier::horloge::time_point> Echeancier::echeance(uint64_t cle) const
{
    const uint32_t *c = case_de(cle);
    if (!c)
        return std::nullopt;
    return noeuds_[*c - 1].quand;
}

std::optional<int64_t> Echeancier::valeur(uint64_t cle) const
{
    const uint32_t *c = case_de(cle);
    if (!c)
        return std::nullopt;
    return noeuds_[*c - 1].valeur;
}

std::optional<std::pair<uint64_t, int64_t>> Echeancier::premier() const
{
    if (tas_.empty())
        return std::nullopt;
    const Noeud &n = noeuds_[tas_.front()];
    return std::make_pair(n.cle, n.valeur);
}

bool Echeancier::parcourt(const std::function<bool(uint64_t cle, int64_t valeur)> &f) const
{
    std::vector<uint32_t> ordre(tas_);
    std::sort(ordre.begin(), ordre.end(), [this](uint32_t a, uint32_t b) { return avant(a, b); });
    for (const uint32_t n : ordre)
        if (f(noeuds_[n].cle, noeuds_[n].valeur))
            return true;
    return false;
}

void Echeancier::traite()
{
    const auto limite = horloge::now() + regroupement_;
    // Each entry is taken out before its call, which may arm or cancel others.
    while (!tas_.empty() && noeuds_[tas_.front()].quand <= limite) {
        const uint32_t n = tas_.front();
        const uint64_t cle = noeuds_[n].cle;
        const int64_t valeur = noeuds_[n].valeur;
        retire(n);
        if (echue_)
            echue_(cle, valeur);
    }
    allege();
    programme(false);
}

void Echeancier::programme(bool force)
{
    if (tas_.empty()) {
        minuterie_.stop();
        return;
    }
    const auto quand = noeuds_[tas_.front()].quand;
    if (!force && minuterie_.isActive() && minuterie_pour_ <= quand)
        return;
    minuterie_pour_ = quand;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(quand - horloge::now()).count();
    minuterie_.start(static_cast<int>(std::clamp<qint64>(ms, 0, 24LL * 3600 * 1000)));
}

void Echeancier::allege()
{
    // After a burst, the pool and the table go back to a small size once nearly empty
    // (the pool only when empty: its nodes' numbers are in use otherwise).
    if (cles_.size() > 4096 && tas_.size() * 64 < cles_.size())
        redimensionne(std::max(capacite_min, std::bit_ceil(tas_.size() * 4)));
    if (tas_.empty() && noeuds_.size() > 4096) {
        std::vector<Noeud>().swap(noeuds_);
        std::vector<uint32_t>().swap(libres_);
        std::vector<uint32_t>().swap(tas_);
    }
}
