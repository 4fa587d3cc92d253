#include "journal/journaux.h"

#include "core/serveur.h"
#include "platform/fichiers.h"
#include "platform/latin1.h"
#include "platform/texte.h"

namespace {

QString ligne(Serveur &s, const QString &statut, const QString &commande)
{
    const auto [date, heure] = s.horloge.date_et_heure_longues();
    return date + QStringLiteral(" * ") + heure + QStringLiteral("  : ") + QStringLiteral("  *** ") + statut
           + QStringLiteral(" pour  commande : ") + commande + QStringLiteral("\r\n");
}

} // namespace

QString statut_formate(const QString &statut)
{
    return u' ' + statut.rightJustified(20, u' ', false) + u' ';
}

QString echappe_html(const QString &texte)
{
    QString resultat;
    resultat.reserve(texte.size() + 16);
    for (const QChar c : texte) {
        switch (c.unicode()) {
        case u'&': resultat += QStringLiteral("&amp;"); break;
        case u'<': resultat += QStringLiteral("&lt;"); break;
        case u'>': resultat += QStringLiteral("&gt;"); break;
        case u'"': resultat += QStringLiteral("&quot;"); break;
        default: resultat += c;
        }
    }
    return resultat;
}

bool journal_texte(Serveur &s, const QString &statut, const QString &commande)
{
    return ajoute_au_fichier(s.chemins.journal_txt,
                             vers_octets(ligne(s, statut_formate(statut), valeur_journal(commande))));
}

bool journal_html(Serveur &s, const QString &statut, const QString &commande)
{
    const QString entree = QStringLiteral("<br>")
                           + ligne(s, echappe_html(statut_formate(statut)), echappe_html(valeur_journal(commande)));
    return ajoute_au_fichier(s.chemins.journal_htm, vers_octets(entree));
}
