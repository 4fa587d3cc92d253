#include "commands/executions.h"

#include "core/cede.h"
#include "core/erreurs.h"
#include "core/serveur.h"
#include "journal/journaux.h"
#include "platform/fichiers/sorties.h"
#include "platform/processus/depart.h"
#include "platform/processus/enfants.h"
#include "platform/processus/lanceur.h"
#include "platform/reseau/echeancier.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// After SIGTERM at duree maximale, what is left of the run's group gets SIGKILL this
// much later.
constexpr auto delai_kill = 5s;

// " en D s": seconds rounded to one decimal, written with a point.
QString duree_journal(std::chrono::nanoseconds duree)
{
    const double secondes = std::chrono::duration<double>(duree).count();
    return QStringLiteral(" en ") + QString::number(secondes, 'f', 1) + QStringLiteral(" s");
}

// A launched command ended: one more entry in both journals, "fin code N" or "fin
// signal N" and its name with how long it ran, and why it was stopped when it ran past
// its time. No request is in play: an entry that cannot be written goes to standard
// error.
void journalise_fin(Serveur &s, const QString &commande, const FinCommande &fin, bool depassee)
{
    const QString statut = (fin.par_signal ? QStringLiteral("fin signal ") : QStringLiteral("fin code "))
                           + QString::number(fin.numero);
    QString suite = duree_journal(fin.duree);
    if (depassee)
        suite += QStringLiteral(" (durée maximale dépassée)");
    const EntreesJournaux e = journalise_les_deux(s, statut, commande, suite);
    if (e.texte && e.html)
        return;
    std::fprintf(stderr, "torvane: %s non écrite : %s",
                 e.texte ? "entrée du journal HTML" : (e.html ? "entrée du journal texte" : "entrée des journaux"),
                 e.ligne_texte.toUtf8().constData());
    std::fflush(stderr);
}

// The ended runs past the newest `montrees` are forgotten; running ones never are.
void oublie_anciennes(Executions &x)
{
    for (auto it = x.liste.begin(); it != x.liste.end() && x.liste.size() > Executions::montrees;) {
        if (it->second.en_cours)
            ++it;
        else
            it = x.liste.erase(it);
    }
}

// The time limit's deadlines: SIGTERM to the run's group, then SIGKILL to what is left
// of it. The value carries the group (negative: the second step), so that the second
// step needs no record of the run.
void limite_echue(Serveur &s, uint64_t numero, int64_t valeur)
{
    const pid_t groupe = static_cast<pid_t>(valeur > 0 ? valeur : -valeur);
    if (valeur < 0) {
        if (::kill(-groupe, 0) == 0)
            ::kill(-groupe, SIGKILL);
        return;
    }
    const auto it = s.executions.liste.find(numero);
    if (it == s.executions.liste.end() || !it->second.en_cours)
        return;
    it->second.depassee = true;
    ::kill(-groupe, SIGTERM);
    s.executions.limites->arme(numero, std::chrono::steady_clock::now() + delai_kill, -valeur);
}

// A run began: its record, its time limit and its output file's watch. The run of the
// same command still running that began last, when there is one, is told.
void commence(Serveur &s, uint64_t numero, const QString &commande, const Depart &depart, bool sortie,
              IssueDepart &issue)
{
    Executions &x = s.executions;
    if (x.en_cours.value(commande) > 0) {
        for (auto it = x.liste.rbegin(); it != x.liste.rend(); ++it) {
            if (it->second.en_cours && it->second.commande == commande) {
                issue.precedente =
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - it->second.debut);
                break;
            }
        }
    }
    Execution &e = x.liste[numero];
    e.commande = commande;
    const auto [date, heure] = s.horloge.date_et_heure_longues();
    e.debut_texte = date + QStringLiteral(" * ") + heure;
    e.debut = depart.debut;
    e.pid = depart.pid;
    e.sortie = sortie;
    ++x.en_cours[commande];
    if (s.reglages.duree_maximale > 0)
        x.limites->arme(numero, depart.debut + std::chrono::seconds(s.reglages.duree_maximale), depart.pid);
    oublie_anciennes(x);
}

// A run ended: its record says how, its file is bounded a last time, its end journalled.
void termine(Serveur &s, uint64_t numero, const QString &commande, const FinCommande &fin)
{
    Executions &x = s.executions;
    bool depassee = false;
    if (const auto it = x.liste.find(numero); it != x.liste.end()) {
        Execution &e = it->second;
        e.en_cours = false;
        e.par_signal = fin.par_signal;
        e.numero_fin = fin.numero;
        e.duree = fin.duree;
        depassee = e.depassee;
        if (e.sortie && x.sorties)
            x.sorties->finit(numero);
    }
    // A run stopped for its time keeps the second step: what its group left behind.
    if (!depassee)
        x.limites->annule(numero);
    if (const auto n = x.en_cours.find(commande); n != x.en_cours.end() && --*n <= 0)
        x.en_cours.erase(n);
    oublie_anciennes(x);
    journalise_fin(s, commande, fin, depassee);
}

void prepare_limites(Serveur &s)
{
    if (s.executions.limites)
        return;
    s.executions.limites = std::make_unique<Echeancier>(std::chrono::milliseconds(20));
    s.executions.limites->sur_echeance([&s](uint64_t numero, int64_t valeur) { limite_echue(s, numero, valeur); });
}

} // namespace

void prepare_executions(Serveur &s)
{
    prepare_limites(s);
    auto sorties = std::make_unique<Sorties>(s.chemins.rep_appli + QStringLiteral("sorties"));
    s.executions.dernier = std::max(s.executions.dernier, sorties->dernier_numero());
    s.executions.sorties = std::move(sorties);
}

QString raison_non_lancee(const Depart &depart)
{
    if (depart.erreur == 0) {
        switch (depart.resultat) {
        case 2: return QStringLiteral("fichier introuvable");
        case 3: return QStringLiteral("dossier des commandes introuvable");
        case 5: return QStringLiteral("accès refusé");
        case 31: return QStringLiteral("ce n'est pas un fichier ordinaire");
        default: return QStringLiteral("erreur ") + QString::number(depart.resultat);
        }
    }
    switch (depart.erreur) {
    case ENOENT: {
        // The file itself was there: what the exec did not find is its interpreter.
        QByteArray chemin = depart.interpreteur;
        if (chemin.isEmpty())
            return QStringLiteral("format non reconnu");
        const bool retour_chariot = chemin.endsWith('\r');
        if (retour_chariot)
            chemin.chop(1);
        QString raison = QStringLiteral("interpréteur introuvable : ") + QFile::decodeName(chemin);
        if (retour_chariot)
            raison += QStringLiteral(" (la première ligne finit par un retour chariot : fichier enregistré sous Windows ?)");
        return raison;
    }
    case ETXTBSY: return QStringLiteral("fichier occupé (en cours d'écriture)");
    case EACCES: case EPERM: return QStringLiteral("accès refusé");
    case ENOMEM: case EAGAIN: return QStringLiteral("mémoire insuffisante");
    default: return QStringLiteral("format non reconnu");
    }
}

void lance_commande(Serveur &s, const QString &commande, const QString &adresse, const QString &requete,
                    std::function<void(const IssueDepart &)> apres)
{
    prepare_limites(s);
    const uint64_t numero = ++s.executions.dernier;
    Sorties *sorties = s.executions.sorties.get();
    QByteArray sortie;
    std::vector<QByteArray> a_retirer;
    if (sorties && s.reglages.sorties && sorties->pret()) {
        sortie = sorties->chemin(numero);
        a_retirer = sorties->reserve(numero);
    }
    const bool avec_sortie = !sortie.isEmpty();
    const auto au_depart = [&s, commande, adresse, requete, numero, avec_sortie, apres](const Depart &depart) {
        const QString statut =
            depart.resultat > 32 ? QStringLiteral("OK") : QStringLiteral("Erreur") + QString::number(depart.resultat);
        IssueDepart issue;
        issue.resultat = depart.resultat;
        if (depart.resultat == 33) {
            issue.numero = numero;
            commence(s, numero, commande, depart, avec_sortie, issue);
        } else {
            issue.raison = raison_non_lancee(depart);
            if (avec_sortie && s.executions.sorties)
                s.executions.sorties->abandonne(numero);
        }
        if (const EntreesJournaux e = journalise_les_deux(s, statut, commande); !e.texte || !e.html)
            note_erreur_de(s, adresse, QStringLiteral("erreur dans le traitement ") + requete);
        if (apres)
            apres(issue);
    };
    const auto a_la_fin = [&s, commande, numero](const FinCommande &fin) { termine(s, numero, commande, fin); };
    // A full queue: the route waits for room while the loop runs other handlers.
    while (!s.lanceur->demande(s.reglages.rep_commandes, commande, sortie, au_depart, a_la_fin, a_retirer))
        cede_en_attente(s);
}
