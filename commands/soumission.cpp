#include "commands/soumission.h"

#include "access/code_acces.h"
#include "access/pause.h"
#include "core/cede.h"
#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/analyse.h"
#include "http/entrees_erreur.h"
#include "http/fichiers.h"
#include "http/reponse.h"
#include "journal/journaux.h"
#include "platform/lancement.h"
#include "platform/nombre.h"
#include "platform/texte.h"

#include <algorithm>

namespace {

bool au_catalogue(const Serveur &s, const QString &nom)
{
    const auto debut = s.catalogue.liste_commandes.begin();
    return std::find(debut, debut + s.catalogue.nb_commandes, nom) != debut + s.catalogue.nb_commandes;
}

// Both journals, the text one first; a failing one does not keep the other unwritten.
bool journalise(Serveur &s, const QString &statut, const QString &commande)
{
    const bool texte = journal_texte(s, statut, commande);
    const bool html = journal_html(s, statut, commande);
    return texte && html;
}

// Accepted: a yield, the confirmation page (sent, a yield, closed), a yield, the
// launch. `appareil` is this request's own copy; the identity taken before the first
// yield keeps the page and the close for this connection only.
bool confirme(Serveur &s, int16_t slot, const QString &appareil)
{
    const uint64_t identite = s.HTTP_serveur->identite(slot);
    cede(s);
    if (!repond(s, slot, {.texte = page_confirmation(appareil), .fin = FinReponse::immediate, .identite = identite}))
        return false;
    cede(s);
    return lance_commande(s, appareil);
}

// A refused submission gets the error page; the journals' refusal lines follow when
// `journaliser`.
bool refuse_soumission(Serveur &s, int16_t slot, const QString &appareil, bool journaliser)
{
    if (!envoie_fichier(s, s.chemins.rep_appli + QStringLiteral("t_err.htm"), slot))
        return false;
    return !journaliser || journalise(s, QStringLiteral("NOK_erreur code"), appareil);
}

// A submission from a paused address, refused without being checked: the error page,
// and for the first refusal of the pause only, one entry naming the address and the
// pause's length and the journal lines. The outstanding code stays.
bool refus_en_pause(Serveur &s, int16_t slot, const QString &requete, const QString &adresse,
                    const EtatPause &pause, const QString &appareil)
{
    if (pause.premier_refus)
        note_erreur(s, entree_refus(s, QStringLiteral("soumission en pause : ") + adresse + QStringLiteral(" pour ")
                                           + QString::number(pause.duree.count()) + QStringLiteral(" ms "),
                                    requete, QStringLiteral("00")));
    return refuse_soumission(s, slot, appareil, pause.premier_refus);
}

} // namespace

QString page_confirmation(const QString &commande)
{
    return QStringLiteral("<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>commande effectué</title>")
           + QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><body bgcolor=\"")
           + QStringLiteral("#00FF00") + QStringLiteral("\"></head><body>")
           + QStringLiteral("<hr color=\"#008080\" width=\"400\" size=\"4\" align=\"left\">")
           + QStringLiteral("<p><b>Votre commande : </b>") + QStringLiteral(" ") + QStringLiteral(" commande: ")
           + echappe_html(commande) + QStringLiteral("<b>&nbsp;&nbsp;&nbsp;&nbsp;a été prise en compte</b>")
           + QStringLiteral(" ") + QStringLiteral("<p><a href=\"domotique.htm\">nouvelle commande </a>")
           + QStringLiteral("<br><a href=\"journal.htm\">journal </a></p><p>&nbsp;</p>")
           + QStringLiteral("<hr color=\"#008080\" width=\"400\" size=\"4\" align=\"left\">")
           + QStringLiteral("</body></html>");
}

bool soumission(Serveur &s, int16_t slot, const QString &requete, bool *acceptee)
{
    // This request's values: a nested request during a yield rewrites the shared ones.
    const ChampsFormulaire champs = lit_champs(QStringLiteral("Device="), QStringLiteral("Code="), requete);
    s.requete.appareil = champs.appareil;
    s.requete.code_recu = champs.code_recu;
    const QString &appareil = champs.appareil;
    const QString &code_recu = champs.code_recu;
    s.fenetre.Label4 = appareil;
    s.fenetre.Label5 = code_recu;
    const QString adresse = s.HTTP_serveur->adresse_pair(slot);
    if (const EtatPause pause = consulte_pause(s, adresse); pause.en_pause)
        return refus_en_pause(s, slot, requete, adresse, pause, appareil);
    const bool en_attente = s.acces.code_emis.size() == 6;
    const std::optional<int16_t> attendu = calcule_code(s, s.acces.code_emis);
    const std::optional<int16_t> soumis = arrondi_16(valeur_numerique(sans_espaces_autour(code_recu)));
    if (!soumis) {
        // No 16-bit answer can be right: a wrong answer all the same.
        note_mauvaise_reponse(s, adresse);
        return false;
    }
    const bool accepte = en_attente && !appareil.isEmpty() && !code_recu.isEmpty() && attendu
                         && *attendu == *soumis && au_catalogue(s, appareil);
    if (accepte) {
        // The right answer is written nowhere: later refusal entries show no Code value,
        // and a failure from here on logs the request with it masked.
        s.requete.code_recu.clear();
        if (acceptee)
            *acceptee = true;
        note_bonne_reponse(s, adresse);
        return confirme(s, slot, appareil);
    }

    note_mauvaise_reponse(s, adresse);
    note_erreur(s, entree_refus(s, QStringLiteral("code non accepté "), requete, QString::number(*soumis)));
    return refuse_soumission(s, slot, appareil, true);
}

bool lance_commande(Serveur &s, const QString &commande)
{
    const int resultat = lance_fichier(s.reglages.rep_commandes, commande);
    const QString statut = resultat > 32 ? QStringLiteral("OK") : QStringLiteral("Erreur") + QString::number(resultat);
    return journalise(s, statut, commande);
}
