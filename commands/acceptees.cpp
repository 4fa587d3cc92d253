#include "commands/acceptees.h"

#include "core/serveur.h"

#include <algorithm>

namespace {

// One key for the three values: the address holds no line end, and the Device value's
// length keeps the Device and Code values apart whatever they hold.
QString cle(const QString &adresse, const QString &appareil, const QString &code_recu)
{
    return adresse + u'\n' + QString::number(appareil.size()) + u'\n' + appareil + code_recu;
}

// Forgets the entries older than the table's length of time, and the oldest ones past
// `garder` entries; an index entry goes only with the acceptance it records.
void elague(Acceptees &a, std::chrono::steady_clock::time_point maintenant, qsizetype garder)
{
    while (!a.entrees.empty()
           && (maintenant - a.entrees.front().quand >= a.duree || qsizetype(a.entrees.size()) > garder)) {
        const auto it = a.index.find(a.entrees.front().cle);
        if (it != a.index.end() && it->quand == a.entrees.front().quand)
            a.index.erase(it);
        a.entrees.pop_front();
    }
}

} // namespace

void note_acceptee(Serveur &s, const QString &adresse, const QString &appareil, const QString &code_recu,
                   int verification, const QString &raison)
{
    Acceptees &a = s.acceptees;
    const auto maintenant = s.horloge.monotone();
    elague(a, maintenant, std::max<qsizetype>(a.taille_max, 1) - 1);
    QString k = cle(adresse, appareil, code_recu);
    a.index.insert(k, {maintenant, verification, raison, 0});
    a.entrees.push_back({std::move(k), maintenant});
}

void complete_acceptee(Serveur &s, const QString &adresse, const QString &appareil, const QString &code_recu,
                       int resultat, const QString &raison, uint64_t numero)
{
    const auto it = s.acceptees.index.find(cle(adresse, appareil, code_recu));
    if (it == s.acceptees.index.end())
        return;
    it->verification = resultat == 33 ? 0 : resultat;
    it->raison = raison;
    it->numero = numero;
}

std::optional<DerniereAcceptee> acceptee_recente(Serveur &s, const QString &adresse, const QString &appareil,
                                                 const QString &code_recu)
{
    Acceptees &a = s.acceptees;
    if (a.entrees.empty())
        return std::nullopt;
    elague(a, s.horloge.monotone(), a.taille_max);
    const auto it = a.index.constFind(cle(adresse, appareil, code_recu));
    if (it == a.index.cend())
        return std::nullopt;
    return *it;
}
