#include "core/limites.h"

#include "core/erreurs.h"
#include "core/serveur.h"
#include "platform/fichiers/fichiers.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <sys/stat.h>

using horloge_stable = std::chrono::steady_clock;

namespace {

// The time one token takes to come back at `debit` a second.
std::chrono::nanoseconds intervalle(int debit)
{
    return std::chrono::nanoseconds(1'000'000'000LL / debit);
}

// Whether the bucket takes one more entry now; *apres receives when it is full again
// after that entry. Always true at a rate of 0 (no limit; *apres left as it is).
bool passe(const SeauEntrees &seau, horloge_stable::time_point maintenant, int debit, int rafale,
           horloge_stable::time_point *apres)
{
    *apres = seau.plein;
    if (debit <= 0)
        return true;
    const auto pas = intervalle(debit);
    const auto debut = std::max(seau.plein, maintenant);
    if (debut - maintenant > pas * (rafale - 1))
        return false;
    *apres = debut + pas;
    return true;
}

// The bucket of source `cle`, now the most recently seen; with the table full, the
// least recently seen source is forgotten first.
SourceEntrees &source(LimitesEntrees &l, const QString &cle)
{
    if (const auto it = l.index.constFind(cle); it != l.index.cend()) {
        l.sources.splice(l.sources.end(), l.sources, *it);
        return l.sources.back();
    }
    while (!l.sources.empty() && l.sources.size() >= static_cast<size_t>(std::max<qsizetype>(l.taille_max, 1))) {
        l.index.remove(l.sources.front().cle);
        l.sources.pop_front();
    }
    l.sources.push_back(SourceEntrees{.cle = cle, .seau = {}, .periode = 0});
    l.index.insert(cle, std::prev(l.sources.end()));
    return l.sources.back();
}

// One entry of `s` (null: no address) left out, counted for the summary.
void compte_omise(LimitesEntrees &l, SourceEntrees *s)
{
    ++l.omises;
    if (!s) {
        ++l.omises_sans_adresse;
        return;
    }
    const auto nommee = std::find_if(l.premieres.begin(), l.premieres.end(),
                                     [s](const auto &p) { return p.first == s->cle; });
    if (nommee != l.premieres.end())
        ++nommee->second;
    if (s->periode == l.periode)
        return;
    s->periode = l.periode;
    if (nommee != l.premieres.end())
        return;  // forgotten by the table and seen again: already named
    ++l.sources_omises;
    if (l.premieres.size() < sources_nommees)
        l.premieres.emplace_back(s->cle, 1);
}

// The size of the regular file at `chemin`; 0 for anything else or nothing.
qint64 taille_fichier(const QString &chemin)
{
    struct stat info {};
    if (::stat(QFile::encodeName(chemin).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<qint64>(info.st_size);
}

} // namespace

QString source_entrees(const QString &adresse)
{
    if (!adresse.contains(u':'))
        return adresse;
    unsigned char octets[16];
    if (::inet_pton(AF_INET6, adresse.toLatin1().constData(), octets) != 1)
        return adresse;
    char texte[INET6_ADDRSTRLEN] = {};
    static const unsigned char prefixe_v4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(octets, prefixe_v4, sizeof prefixe_v4) == 0) {
        ::inet_ntop(AF_INET, octets + 12, texte, sizeof texte);
        return QString::fromLatin1(texte);
    }
    std::memset(octets + 8, 0, 8);
    ::inet_ntop(AF_INET6, octets, texte, sizeof texte);
    return QString::fromLatin1(texte) + QStringLiteral("/64");
}

bool entree_admise(Serveur &s, const QString &adresse)
{
    LimitesEntrees &l = s.limites;
    const auto maintenant = s.horloge.monotone();
    const int rafale = std::max(1, l.rafale);
    SourceEntrees *de = adresse.isEmpty() ? nullptr : &source(l, source_entrees(adresse));
    horloge_stable::time_point apres_source{}, apres_total{};
    const bool par_source = !de || passe(de->seau, maintenant, l.debit_adresse, rafale, &apres_source);
    // Both must take it: a source over its own rate takes nothing from the others' share.
    if (!par_source || !passe(l.total, maintenant, l.debit_total, rafale, &apres_total)) {
        compte_omise(l, de);
        return false;
    }
    if (de)
        de->seau.plein = apres_source;
    l.total.plein = apres_total;
    return true;
}

QString resume_omises(Serveur &s)
{
    LimitesEntrees &l = s.limites;
    if (l.omises == 0)
        return {};
    QString texte = l.omises == 1 ? QStringLiteral("entrée non écrite (débit dépassé) : 1")
                                  : QStringLiteral("entrées non écrites (débit dépassé) : ") + QString::number(l.omises);
    qint64 reste = l.omises - l.omises_sans_adresse;
    for (const auto &[cle, nombre] : l.premieres) {
        texte += QStringLiteral(", ") + cle + QStringLiteral(" : ") + QString::number(nombre);
        reste -= nombre;
    }
    if (const qint64 autres = l.sources_omises - static_cast<qint64>(l.premieres.size()); autres > 0)
        texte += QStringLiteral(", ") + QString::number(autres)
                 + (autres == 1 ? QStringLiteral(" autre adresse : ") : QStringLiteral(" autres adresses : "))
                 + QString::number(reste);
    if (l.omises_sans_adresse > 0)
        texte += QStringLiteral(", sans adresse : ") + QString::number(l.omises_sans_adresse);
    l.omises = 0;
    l.omises_sans_adresse = 0;
    l.premieres.clear();
    l.sources_omises = 0;
    ++l.periode;
    return texte;
}

AjoutPlafonne ajoute_sous_plafond(Serveur &s, const QString &chemin, const QByteArray &octets,
                                  const std::function<QByteArray()> &ligne_plafond, unsigned mode)
{
    QStringList &plafonnes = s.limites.plafonnes;
    const qint64 plafond = s.limites.plafond;
    if (plafond > 0 && taille_fichier(chemin) + octets.size() > plafond) {
        if (!plafonnes.contains(chemin) && ajoute_au_fichier(chemin, ligne_plafond(), mode)) {
            // Only this month's files can fill: the others are forgotten.
            const QStringList du_mois{chemin_journal_erreurs(s), s.chemins.journal_txt, s.chemins.journal_htm};
            plafonnes.removeIf([&](const QString &c) { return !du_mois.contains(c); });
            plafonnes.append(chemin);
        }
        return AjoutPlafonne::plafond;
    }
    if (!ajoute_au_fichier(chemin, octets, mode))
        return AjoutPlafonne::echec;
    if (!plafonnes.isEmpty())
        plafonnes.removeOne(chemin);
    return AjoutPlafonne::ecrit;
}

QString plafond_lisible(const Serveur &s)
{
    const qint64 plafond = s.limites.plafond;
    constexpr qint64 mio = qint64{1} << 20;
    if (plafond >= mio && plafond % mio == 0)
        return QString::number(plafond / mio) + QStringLiteral(" Mio");
    return QString::number(plafond) + QStringLiteral(" octets");
}
