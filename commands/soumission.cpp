#include "commands/soumission.h"

#include "access/code_acces.h"
#include "access/pause.h"
#include "commands/acceptees.h"
#include "core/cede.h"
#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/analyse.h"
#include "http/entrees_erreur.h"
#include "http/fichiers.h"
#include "http/reponse.h"
#include "journal/journaux.h"
#include "platform/processus/enfants.h"
#include "platform/processus/lanceur.h"
#include "platform/processus/verification.h"
#include "platform/reseau/sockets.h"
#include "platform/texte/nombre.h"
#include "platform/texte/texte.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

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

// The words of the page that answers a submission whose file cannot be started.
QString raison_non_lancee(int numero)
{
    switch (numero) {
    case 2: return QStringLiteral("fichier introuvable");
    case 3: return QStringLiteral("dossier des commandes introuvable");
    case 5: return QStringLiteral("accès refusé");
    case 31: return QStringLiteral("ce n'est pas un fichier ordinaire");
    default: return QStringLiteral("erreur ") + QString::number(numero);
    }
}

// The page that answers an accepted submission: the confirmation when its file could
// be started (`verification` 0), otherwise the page that says why not; `repetition`
// for the same form sent again.
QString page_reponse_acceptee(const QString &appareil, int verification, bool repetition)
{
    if (verification != 0)
        return page_non_lancee(appareil, raison_non_lancee(verification));
    return repetition ? page_deja_prise(appareil) : page_confirmation(appareil);
}

// Accepted: the start check, the answer (sent and closed), then the launch handed to
// the launcher when the check passed. The acceptance is noted before anything may
// yield, so that the same form arriving meanwhile on another connection is answered as
// sent again.
// `appareil` is this request's own copy; the identity taken before the first yield
// keeps the page and the close for this connection only.
bool confirme(Serveur &s, int16_t slot, const QString &requete, const QString &adresse, const QString &appareil,
              const QString &code_recu)
{
    const uint64_t identite = s.HTTP_serveur->identite(slot);
    const int verification = verifie_fichier(s.reglages.rep_commandes, appareil);
    note_acceptee(s, adresse, appareil, code_recu, verification);
    if (!repond(s, slot,
                {.texte = page_reponse_acceptee(appareil, verification, false), .fin = FinReponse::immediate,
                 .identite = identite}))
        return false;
    if (verification != 0)
        return journalise(s, QStringLiteral("Erreur") + QString::number(verification), appareil);
    lance_commande(s, appareil, adresse, requete_pour_journal(requete, true));
    return true;
}

// The same form sent again by the same address within its time: answered as the
// first one was, saying so, with nothing launched, journalled or logged.
bool repete(Serveur &s, int16_t slot, const QString &appareil, int verification)
{
    return repond(s, slot,
                  {.texte = page_reponse_acceptee(appareil, verification, true), .fin = FinReponse::immediate});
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

// The page of an accepted submission: a coloured background, the command's name after
// the heading, a message, and links back to the command page and to the journal.
QString page_de_commande(const QString &titre, QLatin1StringView couleur, const QString &commande,
                         const QString &message)
{
    return QStringLiteral("<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>") + titre
           + QStringLiteral("</title>")
           + QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><body bgcolor=\"")
           + couleur + QStringLiteral("\"></head><body>")
           + QStringLiteral("<hr color=\"#008080\" width=\"400\" size=\"4\" align=\"left\">")
           + QStringLiteral("<p><b>Votre commande : </b>") + QStringLiteral(" ") + QStringLiteral(" commande: ")
           + echappe_html(commande) + message
           + QStringLiteral(" ") + QStringLiteral("<p><a href=\"domotique.htm\">nouvelle commande </a>")
           + QStringLiteral("<br><a href=\"journal.htm\">journal </a></p><p>&nbsp;</p>")
           + QStringLiteral("<hr color=\"#008080\" width=\"400\" size=\"4\" align=\"left\">")
           + QStringLiteral("</body></html>");
}

} // namespace

QString page_confirmation(const QString &commande)
{
    return page_de_commande(QStringLiteral("commande effectué"), QLatin1StringView("#00FF00"), commande,
                            QStringLiteral("<b>&nbsp;&nbsp;&nbsp;&nbsp;a été prise en compte</b>"));
}

QString page_deja_prise(const QString &commande)
{
    return page_de_commande(QStringLiteral("commande effectué"), QLatin1StringView("#00FF00"), commande,
                            QStringLiteral("<b>&nbsp;&nbsp;&nbsp;&nbsp;a déjà été prise en compte</b>"));
}

QString page_non_lancee(const QString &commande, const QString &raison)
{
    return page_de_commande(QStringLiteral("commande non lancée"), QLatin1StringView("#FF9900"), commande,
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
    // The same form again: answered as before, unless it answers a newer page of that
    // address right (then it is a new command).
    if (const std::optional<int> deja = acceptee_recente(s, adresse, appareil, code_recu);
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
        return confirme(s, slot, requete, adresse, appareil, code_recu);
    }

    note_mauvaise_reponse(s, adresse);
    const bool ecrite = note_erreur_de(s, adresse, entree_refus(s, QStringLiteral("code non accepté "), requete,
                                                                QString::number(*soumis), code_montre(s, adresse)));
    return refuse_soumission(s, slot, adresse, appareil, ecrite);
}

namespace {

// " en D s": seconds rounded to one decimal, written with a point.
QString duree_journal(std::chrono::nanoseconds duree)
{
    const double secondes = std::chrono::duration<double>(duree).count();
    return QStringLiteral(" en ") + QString::number(secondes, 'f', 1) + QStringLiteral(" s");
}

// A launched command ended: one more entry in both journals, "fin code N" or "fin
// signal N" and its name with how long it ran. No request is in play: an entry that
// cannot be written goes to standard error.
void journalise_fin(Serveur &s, const QString &commande, const FinCommande &fin)
{
    const QString statut = (fin.par_signal ? QStringLiteral("fin signal ") : QStringLiteral("fin code "))
                           + QString::number(fin.numero);
    const QString suite = duree_journal(fin.duree);
    const EntreesJournaux e = journalise_les_deux(s, statut, commande, suite);
    if (e.texte && e.html)
        return;
    std::fprintf(stderr, "torvane: %s non écrite : %s",
                 e.texte ? "entrée du journal HTML" : (e.html ? "entrée du journal texte" : "entrée des journaux"),
                 e.ligne_texte.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

void lance_commande(Serveur &s, const QString &commande, const QString &adresse, const QString &requete)
{
    const auto au_depart = [&s, commande, adresse, requete](int resultat) {
        const QString statut =
            resultat > 32 ? QStringLiteral("OK") : QStringLiteral("Erreur") + QString::number(resultat);
        if (!journalise(s, statut, commande))
            note_erreur_de(s, adresse, QStringLiteral("erreur dans le traitement ") + requete);
    };
    const auto a_la_fin = [&s, commande](const FinCommande &fin) { journalise_fin(s, commande, fin); };
    // A full queue: the route waits for room while the loop runs other handlers.
    while (!s.lanceur->demande(s.reglages.rep_commandes, commande, au_depart, a_la_fin))
        cede_en_attente(s);
}
