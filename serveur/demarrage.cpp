#include "serveur/demarrage.h"

#include "access/code_acces.h"
#include "access/connus.h"
#include "commands/catalogue.h"
#include "commands/executions.h"
#include "core/connexions.h"
#include "core/erreurs.h"
#include "core/reglages.h"
#include "core/serveur.h"
#include "platform/processus/lanceur.h"
#include "platform/reseau/adresses.h"
#include "platform/reseau/echeancier.h"
#include "platform/reseau/sockets.h"
#include "serveur/ecoute_tls.h"
#include "serveur/routage.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

void cree_sockets(Serveur &s)
{
    SocketsHttp::Evenements ev;
    ev.demande_connexion = [&s](int16_t n, int32_t id) { demande_connexion(s, n, id); };
    ev.arrivee = [&s](int16_t n, int32_t nombre) { arrivee_donnees(s, n, nombre); };
    ev.fermeture = [&s](int16_t n) { fin_de_demande(s, n); };
    ev.erreur = [&s](int16_t n, int16_t numero, const QString &description) {
        erreur_socket(s, n, numero, description);
    };
    ev.echec_acceptation = [&s](const QString &raison) {
        note_erreur(s, QStringLiteral("HTTP-serveur_accept error  ") + raison);
    };
    ev.manque_descripteur = [&s] { return libere_un_descripteur(s); };
    ev.echec_tls = [&s](int16_t n, const QString &raison) { erreur_tls(s, n, raison); };
    s.HTTP_serveur = std::make_unique<SocketsHttp>(std::move(ev));
    s.connexions.attentes->sur_echeance([&s](uint64_t identite, int64_t slot) {
        attente_echue(s, static_cast<int16_t>(slot), identite);
    });
    s.HTTP_serveur->cree(0);
}

// Slot 0 listens on port_serveur. May yield (a refusal shows the message box).
bool ouvre_ecouteur(Serveur &s)
{
    QString raison;
    // The short circuit matters: listening is tried only once the port has been accepted for slot
    // 0.
    if (s.HTTP_serveur->port_local(0, s.reglages.port_serveur) && s.HTTP_serveur->ecoute(0, &raison))
        return true;
    const QString texte = QStringLiteral("le port ") + QString::number(s.reglages.port_serveur)
                          + QStringLiteral(" ne peut pas être ouvert : ") + raison;
    // Logged before the message box, which may run a nested loop, so the entry does not wait for
    // the operator.
    note_erreur(s, texte);
    s.message(texte);
    return false;
}

// The program's folder must take the settings, the journals and the error log: say
// so at once when it cannot, rather than losing them silently. May yield (message box).
void verifie_dossier(Serveur &s)
{
    const QFileInfo dossier(s.chemins.rep_appli);
    const QFileInfo ini(s.chemins.fichier_ini);
    // A missing settings file is no obstacle as long as the folder is writable, since it can be
    // created there; an existing one must be writable itself.
    if (dossier.isWritable() && (!ini.exists() || ini.isWritable()))
        return;
    s.message(QStringLiteral("le dossier ") + s.chemins.rep_appli
              + QStringLiteral(" n'est pas accessible en écriture : réglages, journaux et journal d'erreurs "
                               "ne pourront pas être enregistrés"));
}

void chemins_du_mois(Serveur &s)
{
    s.chemins.journal_txt = s.chemins.rep_appli + QStringLiteral("journal_") + s.chemins.mois_courant
                            + QStringLiteral(".txt");
    // Remembers which month the two paths were built for. bascule_mois compares it with the
    // current month to decide whether to rebuild them.
    s.chemins.mois_journal = s.chemins.mois_courant;
    s.chemins.journal_htm = s.chemins.rep_appli + QStringLiteral("journal_") + s.chemins.mois_courant
                            + QStringLiteral(".htm");
}

} // namespace

bool demarrage(Serveur &s, const QString &dossier_programme, bool *reglages_illisibles)
{
    if (!s.Timer1.isActive()) {
        s.Timer1.setInterval(60000);
        QObject::connect(&s.Timer1, &QTimer::timeout, &s.Timer1, [&s] {
            bascule_mois(s);
            verifie_certificat(s);
            regarde_renouvellement(s);
            note_entrees_omises(s);
        });
        s.Timer1.start();
    }
    if (!s.HTTP_serveur)
        cree_sockets(s);

    s.chemins.rep_appli = dossier_programme;
    if (!s.chemins.rep_appli.endsWith(u'/'))
        s.chemins.rep_appli += u'/';
    s.reglages.rep_commandes = s.chemins.rep_appli + QStringLiteral("actions/");
    s.chemins.fichier_ini = s.chemins.rep_appli + QStringLiteral("torvane.ini");
    charge_appareils_connus(s);
    // Settings that cannot be read are never replaced by the public defaults.
    QString raison;
    if (!lit_reglages(s, &raison)) {
        if (reglages_illisibles)
            *reglages_illisibles = true;
        s.message(QStringLiteral("le fichier de réglages ") + s.chemins.fichier_ini
                  + QStringLiteral(" ne peut pas être lu : ") + raison + QStringLiteral(" ; le serveur ne démarre pas"));
        return false;
    }
    // A refused field keeps the file's text: nothing replaces the operator's value.
    enregistre_reglages(s, false);
    // No listener on a port the system would pick: the start stops, as for a file that
    // cannot be read.
    if (!port_ecoutable(s)) {
        if (reglages_illisibles)
            *reglages_illisibles = true;
        s.message(QStringLiteral("le numero de port doit être compris entre 200 et 64000 : « port_ecoute=")
                  + s.fenetre.port_http + QStringLiteral(" » dans ") + s.chemins.fichier_ini
                  + QStringLiteral(" ; le serveur ne démarre pas"));
        return false;
    }
    verifie_dossier(s);
    s.entete_http = QStringLiteral("HTTP/1.0 200 OK \r\n\r\n");
    const bool ecoute = ouvre_ecouteur(s);
    if (ecoute)
        ouvre_ecouteur_tls(s);
    s.hasard.graine(static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()) ^ 0x9E3779B97F4A7C15ull);
    charge_commandes(s);
    s.chemins.mois_courant = s.horloge.annee_mois();
    chemins_du_mois(s);
    if (!s.executions.sorties)
        prepare_executions(s);
    if (ecoute)
        note_faits_demarrage(s);
    rafraichit_fenetre(s);
    return ecoute;
}

QStringList faits_demarrage(const Serveur &s)
{
    // Asks the socket for its port instead of quoting the setting, so the addresses shown are
    // those that answer.
    const QString port = QString::number(s.HTTP_serveur->port_effectif(0));
    const auto page = [&port](const QString &hote) {
        return QStringLiteral("http://") + hote + u':' + port + QStringLiteral("/domotique.htm");
    };
    QStringList faits{QStringLiteral("port d'écoute : ") + port};
    const QStringList adresses = adresses_ipv4();
    for (const QString &adresse : adresses)
        faits << QStringLiteral("adresse à ouvrir : ") + page(adresse);
    // Without a network address the loop above adds nothing; the loopback page is given so that
    // the list still holds one address to open.
    if (adresses.isEmpty())
        faits << QStringLiteral("adresse à ouvrir : aucune adresse réseau IPv4, sur cette machine seulement ")
                     + page(QStringLiteral("127.0.0.1"));
    faits << faits_tls(s);
    faits << QStringLiteral("fichiers de commande : ") + QString::number(s.catalogue.nb_commandes);
    if (s.catalogue.ecartes > 0)
        faits << QStringLiteral("fichiers de commande écartés : ") + QString::number(s.catalogue.ecartes)
                     + QStringLiteral(" (noms que la page ne peut pas porter : caractère de contrôle ou hors "
                                      "ISO-8859-1, espace au début, à la fin ou doublée)");
    faits << QStringLiteral("dossier des commandes : ") + s.reglages.rep_commandes;
    return faits;
}

void note_faits_demarrage(Serveur &s)
{
    s.fenetre.faits_demarrage = faits_demarrage(s);
    rafraichit_fenetre(s);
}

void bascule_mois(Serveur &s)
{
    // mois_courant is refreshed on every tick, while the paths are rebuilt only when it differs
    // from mois_journal; within one month the journal names stay put.
    s.chemins.mois_courant = s.horloge.annee_mois();
    if (s.chemins.mois_courant == s.chemins.mois_journal)
        return;
    chemins_du_mois(s);
}

bool dechargement(Serveur &s)
{
    // The launches already confirmed are made and journalled before the end.
    s.lanceur->attend_tout();
    // What the limits left out since the last tick is said before the end.
    note_entrees_omises(s);
    return enregistre_reglages(s, false);
}

void annonce_formule_par_defaut(Serveur &s)
{
    if (formule_sans_effet(s.reglages.formule)) {
        std::fprintf(stderr, "%s\n",
                     QStringLiteral("torvane: la formule secrète « %1 » donne la même réponse à tout code : aucune "
                                    "commande n'est acceptée tant que « formule secrete » n'est pas changée dans %2")
                         .arg(s.reglages.formule, s.chemins.fichier_ini)
                         .toUtf8()
                         .constData());
        std::fflush(stderr);
        s.fenetre.avertissement = QStringLiteral("formule sans effet, aucune commande acceptée");
        rafraichit_fenetre(s);
        return;
    }
    if (!formule_par_defaut(s))
        return;
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("torvane: la formule secrète est la formule par défaut, connue de tous : "
                                "changez « formule secrete » dans %1")
                     .arg(s.chemins.fichier_ini)
                     .toUtf8()
                     .constData());
    std::fflush(stderr);
    s.fenetre.avertissement = QStringLiteral("formule par défaut, à changer");
    rafraichit_fenetre(s);
}
