#include "serveur/ecoute_tls.h"

#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/fichiers.h"
#include "http/reponse.h"
#include "platform/fichiers/fichiers.h"
#include "platform/reseau/adresses.h"
#include "platform/reseau/certificats.h"
#include "platform/reseau/sockets.h"
#include "platform/reseau/tls.h"
#include "platform/texte/nombre.h"
#include "platform/texte/texte.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace {

QString chemin_absolu(const Serveur &s, const QString &chemin)
{
    // A relative name is taken from the program's folder, not from the process's working
    // directory: "c.pem" under "/srv/t/" gives "/srv/t/c.pem".
    return QDir::isAbsolutePath(chemin) ? chemin : s.chemins.rep_appli + chemin;
}

// What identifies the state of a file: modification time, size and node; empty when
// there is nothing under the name.
QString signature_de(const QString &chemin)
{
    const QFileInfo f(chemin);
    // A missing file has the fixed signature "-", so its appearance or removal counts as a change
    // like any other.
    if (!f.exists())
        return QStringLiteral("-");
    IdentiteFichier id;
    identite_fichier(chemin, id);
    return QString::number(f.lastModified().toMSecsSinceEpoch()) + u'/' + QString::number(f.size()) + u'/'
           + QString::number(id.noeud) + u'/' + QString::number(id.peripherique);
}

QString signature_paire(const Serveur &s)
{
    // One text for both files: a change to either one makes the whole signature differ.
    return signature_de(s.tls.chemin_certificat) + u' ' + signature_de(s.tls.chemin_cle);
}

// Takes a pair that loaded: new handshakes use it, and neither file is ever served.
void adopte(Serveur &s, std::shared_ptr<ContexteTls> contexte)
{
    // The fingerprint is read before the move, after which the local pointer is empty.
    s.tls.empreinte = contexte->empreinte();
    s.tls.contexte = std::move(contexte);
    identite_fichier(s.tls.chemin_certificat, s.tls.identite_certificat);
    identite_fichier(s.tls.chemin_cle, s.tls.identite_cle);
    // The slot takes the context only once it listens, so ouvre_ecouteur_tls must set ecoute
    // before it calls adopte.
    if (s.tls.ecoute)
        s.HTTP_serveur->tls(Tls::slot, s.tls.contexte);
}

void refuse(Serveur &s, const QString &texte)
{
    note_erreur(s, texte);
    s.message(texte);
}

// Renewed when less than this is left: phones that trust the authority never see the
// old one expire.
constexpr long long marge_renouvellement = 30LL * 86400;
// What a renewed certificate lasts: the longest that phones take for a server's.
constexpr int jours_certificat = 825;

// The look itself: the certificate's time left, and its renewal when it is due.
void renouvelle_si_du(Serveur &s)
{
    s.tls.renouvellement_regarde = s.horloge.monotone();
    s.tls.renouvellement_vu = true;
    const std::optional<long long> reste = secondes_restantes(s.tls.chemin_certificat);
    if (!reste || *reste >= marge_renouvellement)
        return;
    QString raison;
    if (!renouvelle_certificat(s.tls.chemin_certificat, s.tls.chemin_autorite, s.tls.chemin_cle_autorite,
                               jours_certificat, &raison)) {
        note_erreur(s, QStringLiteral("certificat ") + s.tls.chemin_certificat + QStringLiteral(" : ")
                           + (*reste > 0 ? QStringLiteral("il reste ") + QString::number(*reste / 86400)
                                               + QStringLiteral(" jours")
                                         : QStringLiteral("expiré"))
                           + QStringLiteral(", pas de renouvellement : ") + raison);
        return;
    }
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("torvane: certificat renouvelé pour %1 jours, signé par l'autorité %2 : %3")
                     .arg(jours_certificat)
                     .arg(s.tls.chemin_autorite, s.tls.chemin_certificat)
                     .toUtf8()
                     .constData());
    std::fflush(stderr);
}

// The machine answers to "<host name>.local" when an mDNS responder runs on it (its
// socket is there).
QString nom_local()
{
    char nom[256] = {};
    if (::gethostname(nom, sizeof nom - 1) != 0)
        return {};
    const QString hote = QString::fromLocal8Bit(nom);
    if (hote.isEmpty() || hote.contains(u'.') || hote == QLatin1String("localhost"))
        return {};
    for (const char *socket : {"/run/avahi-daemon/socket", "/var/run/avahi-daemon/socket"})
        if (::access(socket, F_OK) == 0)
            return hote + QStringLiteral(".local");
    return {};
}

} // namespace

void ouvre_ecouteur_tls(Serveur &s)
{
    s.tls.chemin_certificat = chemin_absolu(s, s.reglages.certificat);
    s.tls.chemin_cle = chemin_absolu(s, s.reglages.cle_privee);
    s.tls.chemin_autorite = s.chemins.rep_appli + QStringLiteral("torvane-ca.crt");
    s.tls.chemin_cle_autorite = s.chemins.rep_appli + QStringLiteral("torvane-ca.key");
    const std::optional<int32_t> port = arrondi_32(valeur_numerique(sans_espaces_autour(s.reglages.port_tls)));
    if (port && *port == 0)
        return;
    if (!port || *port < 200 || *port > 64000) {
        refuse(s, QStringLiteral("le port TLS ") + s.reglages.port_tls
                      + QStringLiteral(" est refusé : il doit être compris entre 200 et 64000 ; pas d'adresse sûre"));
        return;
    }
    if (*port == s.reglages.port_serveur) {
        refuse(s, QStringLiteral("le port TLS ") + QString::number(*port)
                      + QStringLiteral(" est refusé : c'est le port d'écoute ; pas d'adresse sûre"));
        return;
    }
    if (!QFileInfo::exists(s.tls.chemin_certificat) && !QFileInfo::exists(s.tls.chemin_cle))
        return;  // the start-up facts say how to make them
    // A certificate close to its end is renewed before it is loaded.
    renouvelle_si_du(s);
    s.tls.signature = signature_paire(s);
    QString raison;
    std::shared_ptr<ContexteTls> contexte = ContexteTls::charge(s.tls.chemin_certificat, s.tls.chemin_cle, &raison);
    if (!contexte) {
        s.tls.signature_refusee = s.tls.signature;
        refuse(s, QStringLiteral("pas d'adresse sûre : ") + raison);
        return;
    }
    SocketsHttp &sockets = *s.HTTP_serveur;
    QString echec;
    if (!sockets.cree(Tls::slot) || !sockets.port_local(Tls::slot, *port) || !sockets.ecoute(Tls::slot, &echec)) {
        sockets.detruit(Tls::slot);
        refuse(s, QStringLiteral("le port TLS ") + QString::number(*port) + QStringLiteral(" ne peut pas être ouvert : ")
                      + echec);
        return;
    }
    s.tls.ecoute = true;
    adopte(s, std::move(contexte));
}

void regarde_renouvellement(Serveur &s)
{
    if (!s.tls.ecoute || (s.tls.renouvellement_vu
                          && s.horloge.monotone() - s.tls.renouvellement_regarde < std::chrono::hours(24)))
        return;
    renouvelle_si_du(s);
    verifie_certificat(s);
}

bool envoie_autorite(Serveur &s, int16_t slot, const QString &adresse)
{
    const QString chemin = s.chemins.rep_appli + QStringLiteral("torvane-ca.crt");
    QByteArray octets;
    ajoute_entete_avec(octets, entete_octets(s), "Content-Type: application/x-x509-ca-cert\r\n");
    const qsizetype debut = octets.size();
    IdentiteFichier lu;
    if (!lit_fichier_a_la_suite(chemin, octets, &lu) || lu.noms > 1
        || tient_un_secret(QByteArrayView(octets).sliced(debut)))
        return envoie_fichier_absent(s, chemin, slot, adresse);
    return repond(s, slot, {.entete_compris = true, .octets = std::move(octets)});
}

void verifie_certificat(Serveur &s)
{
    // Files added while the listener is off are not picked up here; only ouvre_ecouteur_tls opens
    // it.
    if (!s.tls.ecoute)
        return;
    const QString signature = signature_paire(s);
    // Nothing to do for the pair in service, nor for a state already refused, which would
    // otherwise be loaded and logged again on every tick.
    if (signature == s.tls.signature || signature == s.tls.signature_refusee)
        return;
    QString raison;
    std::shared_ptr<ContexteTls> contexte = ContexteTls::charge(s.tls.chemin_certificat, s.tls.chemin_cle, &raison);
    if (!contexte) {
        // The old pair goes on; this state of the files is reported once.
        s.tls.signature_refusee = signature;
        // Only logged, with no message box: this runs inside the timer tick, which must not yield.
        note_erreur(s, QStringLiteral("certificat renouvelé refusé, l'ancien reste en service : ") + raison);
        return;
    }
    s.tls.signature = signature;
    s.tls.signature_refusee.clear();
    adopte(s, std::move(contexte));
}

QStringList faits_tls(const Serveur &s)
{
    if (!s.tls.ecoute) {
        const bool aucun = !QFileInfo::exists(s.tls.chemin_certificat) && !QFileInfo::exists(s.tls.chemin_cle);
        const std::optional<int32_t> port = arrondi_32(valeur_numerique(sans_espaces_autour(s.reglages.port_tls)));
        if (aucun && port && *port >= 200 && *port <= 64000 && *port != s.reglages.port_serveur)
            return {QStringLiteral("adresse sûre : aucune, ni certificat ") + s.tls.chemin_certificat
                    + QStringLiteral(" ni clé ") + s.tls.chemin_cle
                    + QStringLiteral(" (scripts/certificat.sh les crée pour cette machine)")};
        return {};
    }
    const QString port = QString::number(s.HTTP_serveur->port_effectif(Tls::slot));
    QStringList faits;
    QStringList adresses = adresses_ipv4();
    if (const QString local = nom_local(); !local.isEmpty())
        faits << QStringLiteral("adresse sûre : https://") + local + u':' + port + u'/';
    if (adresses.isEmpty())
        adresses << QStringLiteral("127.0.0.1");
    for (const QString &adresse : adresses)
        faits << QStringLiteral("adresse sûre : https://") + adresse + u':' + port + QStringLiteral("/domotique.htm");
    faits << QStringLiteral("empreinte du certificat (SHA-256) : ") + s.tls.empreinte;
    if (const QString empreinte = empreinte_fichier(s.tls.chemin_autorite); !empreinte.isEmpty()) {
        const QString port_http = QString::number(s.HTTP_serveur->port_effectif(0));
        faits << QStringLiteral("autorité à installer sur les téléphones : http://") + adresses.first() + u':'
                     + port_http + QStringLiteral("/torvane-ca.crt");
        faits << QStringLiteral("empreinte de l'autorité (SHA-256) : ") + empreinte;
    }
    return faits;
}
