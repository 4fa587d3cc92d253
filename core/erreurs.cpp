#include "core/erreurs.h"

#include "core/limites.h"
#include "core/serveur.h"
#include "platform/texte/latin1.h"

#include <cstdio>

namespace {

// The entry as the log keeps it: long date, " * ", long time, "*****: ", the message, CR LF.
QString entree_datee(Serveur &s, const QString &message)
{
    const auto [date, heure] = s.horloge.date_et_heure_longues();
    return date + QStringLiteral(" * ") + heure + QStringLiteral("*****: ") + message + QStringLiteral("\r\n");
}

void sur_la_sortie_d_erreurs(const QString &tete, const QString &entree)
{
    const QByteArray ligne = (tete + entree.trimmed()).toUtf8();
    std::fprintf(stderr, "%s\n", ligne.constData());
    std::fflush(stderr);
}

// The entry appended to the month's log while it stays within its cap; otherwise, or
// when the log cannot be written, on standard error.
void ecrit_entree(Serveur &s, const QString &message)
{
    const QString entree = entree_datee(s, message);
    const auto plein = [&s] {
        return vers_octets(entree_datee(s, QStringLiteral("journal d'erreurs plein (") + plafond_lisible(s)
                                               + QStringLiteral(") : les entrées suivantes de ce mois vont sur la "
                                                                "sortie d'erreurs")));
    };
    // Readable by its owner only, like the settings file: its entries keep excerpts of
    // requests and the codes issued.
    switch (ajoute_sous_plafond(s, chemin_journal_erreurs(s), vers_octets(entree), plein, 0600)) {
    case AjoutPlafonne::ecrit:
        return;
    case AjoutPlafonne::plafond:
        sur_la_sortie_d_erreurs(QStringLiteral("torvane: journal d'erreurs plein: "), entree);
        return;
    case AjoutPlafonne::echec:
        sur_la_sortie_d_erreurs(QStringLiteral("torvane: journal d'erreurs inaccessible: "), entree);
        return;
    }
}

} // namespace

QString chemin_journal_erreurs(const Serveur &s)
{
    // Before the start-up has set the month, the clock gives it.
    const QString mois = s.chemins.mois_courant.isEmpty() ? s.horloge.annee_mois()
                                                          : s.chemins.mois_courant;
    return s.chemins.rep_appli + mois + QStringLiteral("_erreur.txt");
}

void note_erreur(Serveur &s, const QString &message)
{
    note_erreur_de(s, QString(), message);
}

bool note_erreur_de(Serveur &s, const QString &adresse, const QString &message)
{
    if (!entree_admise(s, adresse))
        return false;
    ecrit_entree(s, message);
    return true;
}

void note_entrees_omises(Serveur &s)
{
    if (const QString resume = resume_omises(s); !resume.isEmpty())
        ecrit_entree(s, resume);
}
