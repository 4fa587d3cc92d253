#include "commands/soumission.h"

#include "access/code_acces.h"
#include "access/connus.h"
#include "access/pause.h"
#include "commands/acceptees.h"
#include "commands/executions.h"
#include "core/connexions.h"
#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/analyse.h"
#include "http/entrees_erreur.h"
#include "http/fichiers.h"
#include "http/reponse.h"
#include "journal/journaux.h"
#include "platform/processus/depart.h"
#include "platform/processus/verification.h"
#include "platform/reseau/sockets.h"
#include "platform/texte/nombre.h"
#include "platform/texte/texte.h"

#include <algorithm>
#include <QObject>

#include <optional>

namespace {

bool au_catalogue(const Serveur &s, const QString &nom)
{
    const auto debut = s.catalogue.liste_commandes.begin();
    return std::find(debut, debut + s.catalogue.nb_commandes, nom) != debut + s.catalogue.nb_commandes;
}

// Both journals, the text one first; a failing one does not keep the other unwritten.
bool journalise(Serveur &s, const QString &statut, const QString &commande)
{
    const EntreesJournaux e = journalise_les_deux(s, statut, commande);
    return e.texte && e.html;
}

// The page that answers an accepted submission: the confirmation when its file was
// started (or its start is not known yet), otherwise the page that says why not;
// `repetition` for the same form sent again.
QString page_reponse_acceptee(const QString &appareil, const DerniereAcceptee &issue, bool repetition)
{
    if (issue.verification != 0)
        return page_non_lancee(appareil, issue.raison);
    return repetition ? page_deja_prise(appareil, issue.numero) : page_confirmation(appareil, issue.numero);
}

// The answer of an accepted submission once its start is known, on the connection it
// came from when that connection is still there: the confirmation, or the page that
// says why the file could not start. A failed send is logged as a failed processing
// of `requete` (already masked).
void repond_apres_depart(Serveur &s, int16_t slot, uint64_t identite, const QString &adresse,
                         const QString &appareil, const QString &code_recu, const QString &requete,
                         const IssueDepart &i)
{
    s.connexions.attendent_depart.remove(identite);
    complete_acceptee(s, adresse, appareil, code_recu, i.resultat, i.raison, i.numero);
    // A peer that left while the start was made has nothing to be answered: its
    // command was journalled all the same.
    if (!s.HTTP_serveur || s.HTTP_serveur->identite(slot) != identite)
        return;
    const QString page =
        i.resultat == 33 ? page_confirmation(appareil, i.numero, i.precedente) : page_non_lancee(appareil, i.raison);
    if (repond(s, slot, {.texte = page, .fin = FinReponse::immediate, .identite = identite}))
        return;
    note_erreur_de(s, adresse, QStringLiteral("erreur dans le traitement ") + requete);
    ferme_connexion_de(s, slot, identite);
}

// Accepted: the start check, then the launch handed to the launcher when it passed,
// and the answer once the start's outcome is known. The route does not wait for it:
// the outcome, handed in launch order, posts the answer to the loop (sending may
// yield, which the hand-over of outcomes must not), so that the requests of other
// connections are served meanwhile and never stacked under this one. The acceptance
// is noted first, so that the same form arriving meanwhile on another connection is
// answered as sent again.
// `appareil` is this request's own copy; the identity taken first keeps the page and
// the close for this connection only.
bool confirme(Serveur &s, int16_t slot, const QString &requete, const QString &adresse, const QString &appareil,
              const QString &code_recu)
{
    const uint64_t identite = s.HTTP_serveur->identite(slot);
    const int verification = verifie_fichier(s.reglages.rep_commandes, appareil);
    if (verification != 0) {
        Depart refus;
        refus.resultat = verification;
        const QString raison = raison_non_lancee(refus);
        note_acceptee(s, adresse, appareil, code_recu, verification, raison);
        if (!repond(s, slot,
                    {.texte = page_non_lancee(appareil, raison), .fin = FinReponse::immediate, .identite = identite}))
            return false;
        return journalise(s, QStringLiteral("Erreur") + QString::number(verification), appareil);
    }
    note_acceptee(s, adresse, appareil, code_recu, 0);
    s.connexions.attendent_depart.insert(identite);
    const QString masquee = requete_pour_journal(requete, true);
    lance_commande(s, appareil, adresse, masquee,
                   [&s, slot, identite, adresse, appareil, code_recu, masquee](const IssueDepart &i) {
                       QMetaObject::invokeMethod(
                           &s.appels_differes,
                           [&s, slot, identite, adresse, appareil, code_recu, masquee, i] {
                               repond_apres_depart(s, slot, identite, adresse, appareil, code_recu, masquee, i);
                           },
                           Qt::QueuedConnection);
                   });
    return true;
}

// The same form sent again by the same address within its time: answered as the
// first one was, saying so, with nothing launched, journalled or logged.
bool repete(Serveur &s, int16_t slot, const QString &appareil, const DerniereAcceptee &issue)
{
    return repond(s, slot, {.texte = page_reponse_acceptee(appareil, issue, true), .fin = FinReponse::immediate});
}

// A refused submission from `adresse` gets the error page; the journals' refusal lines
// follow when `journaliser` (its error-log entry was let through).
bool refuse_soumission(Serveur &s, int16_t slot, const QString &adresse, const QString &appareil, bool journaliser)
{
    if (!envoie_fichier(s, s.chemins.rep_appli + QStringLiteral("t_err.htm"), slot, adresse))
        return false;
    return !journaliser || journal_refus(s, QStringLiteral("NOK_erreur code"), appareil);
}

// A submission from a paused address, refused without being checked: the error page,
// and for the first refusal of the pause only, one entry naming the address and the
// pause's length and the journal lines. The outstanding code stays.
bool refus_en_pause(Serveur &s, int16_t slot, const QString &requete, const QString &adresse,
                    const EtatPause &pause, const QString &appareil)
{
    const auto entree = [&] {
        return entree_refus(s, QStringLiteral("soumission en pause : ") + adresse
                                   + (pause.table_pleine
                                          ? QStringLiteral(" (toutes les adresses de la table des pauses sont en pause) ")
                                          : QStringLiteral(" pour ") + QString::number(pause.duree.count())
                                                + QStringLiteral(" ms ")),
                            requete, QStringLiteral("00"), code_montre(s, adresse));
    };
    const bool ecrite = pause.premier_refus && note_erreur_de(s, adresse, entree());
    return refuse_soumission(s, slot, adresse, appareil, ecrite);
}

} // namespace

namespace {

// The colours of an accepted submission's page, light and dark, each text at least
// 4.5:1 on its background.
struct Teinte {
    QLatin1StringView fond, texte, fond_sombre, texte_sombre;
};
constexpr Teinte teinte_prise{QLatin1StringView("#dcf5dc"), QLatin1StringView("#10301a"),
                              QLatin1StringView("#0f2616"), QLatin1StringView("#d6f0da")};
constexpr Teinte teinte_non_lancee{QLatin1StringView("#fde3c4"), QLatin1StringView("#3d2300"),
                                   QLatin1StringView("#2e1b08"), QLatin1StringView("#f8dcbc")};

// The page of an accepted submission, made for a phone: its colour, a rule above and
// below as wide as the screen, the command's name after the heading, a message, then
// links a finger can hit: the run's page when there is one (`lien`), a new command, the
// journal.
QString page_de_commande(const QString &titre, const Teinte &teinte, const QString &commande, const QString &message,
                         const QString &lien = {})
{
    return QStringLiteral("<!DOCTYPE html>\r\n<html lang=\"fr\"><head>"
                          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<meta name=\"color-scheme\" content=\"light dark\">"
                          "<link rel=\"icon\" href=\"favicon.ico\" type=\"image/x-icon\"><title>")
           + titre
           + QStringLiteral("</title><style>*{box-sizing:border-box}"
                            "body{font-family:sans-serif;max-width:560px;margin:0 auto;padding:16px;font-size:18px;"
                            "line-height:1.4;overflow-wrap:anywhere;background:")
           + teinte.fond + QStringLiteral(";color:") + teinte.texte
           + QStringLiteral("}hr{border:0;border-top:4px solid #0a6f68;margin:0 0 16px 0}hr+p{margin-top:0}"
                            "a{display:block;margin-top:12px;padding:12px;min-height:48px;text-align:center;"
                            "font-weight:bold;color:#0a5c57;background:#ffffff;border:2px solid #0a8078;"
                            "border-radius:8px;text-decoration:none}p+hr{margin-top:24px}"
                            "@media (prefers-color-scheme:dark){body{background:")
           + teinte.fond_sombre + QStringLiteral(";color:") + teinte.texte_sombre
           + QStringLiteral("}hr{border-top-color:#3fb3a8}a{background:#1a2625;color:#7fd6cc;border-color:#3fb3a8}}"
                            "</style></head><body><hr>")
           + QStringLiteral("<p><b>Votre commande : </b>") + QStringLiteral(" ") + QStringLiteral(" commande: ")
           + echappe_html(commande) + message + QStringLiteral(" </p>") + lien
           + QStringLiteral("<a href=\"domotique.htm\">nouvelle commande </a>")
           + QStringLiteral("<a href=\"journal.htm\">journal </a>") + QStringLiteral("<hr></body></html>");
}

// The link to run `numero`'s page; nothing for no run.
QString lien_execution(uint64_t numero)
{
    if (numero == 0)
        return {};
    return QStringLiteral("<a href=\"etat.htm?n=") + QString::number(numero)
           + QStringLiteral("\">Suivre l'exécution</a>");
}

} // namespace

QString page_confirmation(const QString &commande, uint64_t numero, std::optional<std::chrono::seconds> precedente)
{
    QString message = QStringLiteral("<b>&nbsp;&nbsp;&nbsp;&nbsp;a été prise en compte</b>");
    if (precedente)
        message += QStringLiteral("</p><p>Une exécution précédente de cette commande est en cours depuis ")
                   + QString::number(precedente->count()) + QStringLiteral(" s.");
    return page_de_commande(QStringLiteral("commande effectuée"), teinte_prise, commande, message,
                            lien_execution(numero));
}

QString page_deja_prise(const QString &commande, uint64_t numero)
{
    return page_de_commande(QStringLiteral("commande effectuée"), teinte_prise, commande,
                            QStringLiteral("<b>&nbsp;&nbsp;&nbsp;&nbsp;a déjà été prise en compte</b>"),
                            lien_execution(numero));
}

QString page_non_lancee(const QString &commande, const QString &raison)
{
    return page_de_commande(QStringLiteral("commande non lancée"), teinte_non_lancee, commande,
                            QStringLiteral("<b>&nbsp;&nbsp;&nbsp;&nbsp;La commande n'a pas pu être lancée</b> : ")
                                + echappe_html(raison));
}

bool soumission(Serveur &s, int16_t slot, const QString &requete, const QString &adresse, bool *acceptee)
{
    // This request's values, decoded as the browser encoded the form: a nested request
    // during a yield rewrites the shared ones.
    const ChampsFormulaire champs = lit_champs(QStringLiteral("Device="), QStringLiteral("Code="), requete);
    const QString appareil = decode_formulaire(champs.appareil);
    const QString code_recu = decode_formulaire(champs.code_recu);
    s.requete.appareil = appareil;
    s.requete.code_recu = code_recu;
    if (s.fenetre.montree) {
        s.fenetre.Label4 = appareil;
        s.fenetre.Label5 = code_recu;
    }
    const std::optional<int16_t> soumis = arrondi_16(valeur_numerique(sans_espaces_autour(code_recu)));
    const auto juste = [&](std::optional<int16_t> attendu) {
        return !appareil.isEmpty() && !code_recu.isEmpty() && soumis && attendu && *attendu == *soumis
               && au_catalogue(s, appareil);
    };
    // A formula that gives every code the same answer accepts nothing: the submission
    // is refused without being checked, and starts no pause (the guesser is not to
    // blame); the outstanding code stays.
    if (formule_sans_effet(s.reglages.formule)) {
        const bool ecrite = note_erreur_de(
            s, adresse,
            entree_refus(s, QStringLiteral("formule secrète sans effet (la même réponse pour tout code), soumission "
                                           "refusée sans être vérifiée "),
                         requete, QStringLiteral("00"), code_montre(s, adresse)));
        return refuse_soumission(s, slot, adresse, appareil, ecrite);
    }
    // The same form again: answered as before, unless it answers a newer page of that
    // address right (then it is a new command).
    if (const std::optional<DerniereAcceptee> deja = acceptee_recente(s, adresse, appareil, code_recu);
        deja && !juste(valeur_sans_consommer(s, adresse))) {
        s.requete.code_recu.clear();
        if (acceptee)
            *acceptee = true;
        return repete(s, slot, appareil, *deja);
    }
    if (const EtatPause pause = consulte_pause(s, adresse); pause.en_pause)
        return refus_en_pause(s, slot, requete, adresse, pause, appareil);
    const CodeEvalue code = consomme_code(s, adresse);
    if (!soumis) {
        // No 16-bit answer can be right: a wrong answer all the same.
        note_mauvaise_reponse(s, adresse);
        return false;
    }
    if (code.en_attente && juste(code.attendu)) {
        // The right answer is written nowhere: later refusal entries show no Code value,
        // and a failure from here on logs the request with it masked.
        s.requete.code_recu.clear();
        if (acceptee)
            *acceptee = true;
        note_bonne_reponse(s, adresse);
        note_appareil_connu(s, adresse);
        return confirme(s, slot, requete, adresse, appareil, code_recu);
    }

    note_mauvaise_reponse(s, adresse);
    const bool ecrite = note_erreur_de(s, adresse, entree_refus(s, QStringLiteral("code non accepté "), requete,
                                                                QString::number(*soumis), code_montre(s, adresse)));
    return refuse_soumission(s, slot, adresse, appareil, ecrite);
}
