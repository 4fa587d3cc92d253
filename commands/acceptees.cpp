#include "commands/acceptees.h"

#include "access/connus.h"
#include "core/limites.h"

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
// `garder` entries, those of known devices only for one (`pour_un_connu`); an index
// entry goes only with the acceptance it records.
void elague(const Serveur &s, Acceptees &a, std::chrono::steady_clock::time_point maintenant, qsizetype garder,
            bool pour_un_connu)
{
    const auto oublie = [&a](std::deque<Acceptee>::iterator e) {
        const auto it = a.index.find(e->cle);
        if (it != a.index.end() && it->quand == e->quand)
            a.index.erase(it);
        return a.entrees.erase(e);
    };
    while (!a.entrees.empty() && maintenant - a.entrees.front().quand >= a.duree)
        oublie(a.entrees.begin());
    for (auto e = a.entrees.begin(); e != a.entrees.end() && qsizetype(a.entrees.size()) > garder;) {
        if (!pour_un_connu && appareil_connu(s, e->source))
            ++e;
        else
            e = oublie(e);
    }
}

} // namespace

void note_acceptee(Serveur &s, const QString &adresse, const QString &appareil, const QString &code_recu,
                   int verification, const QString &raison)
{
    Acceptees &a = s.acceptees;
    const auto maintenant = s.horloge.monotone();
    const QString source = source_entrees(adresse);
    elague(s, a, maintenant, std::max<qsizetype>(a.taille_max, 1) - 1, appareil_connu(s, source));
    QString k = cle(source, appareil, code_recu);
    a.index.insert(k, {maintenant, verification, raison, 0});
    a.entrees.push_back({std::move(k), maintenant, source});
}

void complete_acceptee(Serveur &s, const QString &adresse, const QString &appareil, const QString &code_recu,
                       int resultat, const QString &raison, uint64_t numero)
{
    const auto it = s.acceptees.index.find(cle(source_entrees(adresse), appareil, code_recu));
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
    elague(s, a, s.horloge.monotone(), a.taille_max, false);
    const auto it = a.index.constFind(cle(source_entrees(adresse), appareil, code_recu));
    if (it == a.index.cend())
        return std::nullopt;
    return *it;
}
