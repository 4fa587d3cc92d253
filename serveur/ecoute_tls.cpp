#include "serveur/ecoute_tls.h"

#include "core/erreurs.h"
#include "core/serveur.h"
#include "platform/reseau/adresses.h"
#include "platform/reseau/sockets.h"
#include "platform/reseau/tls.h"
#include "platform/texte/nombre.h"
#include "platform/texte/texte.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString chemin_absolu(const Serveur &s, const QString &chemin)
{
    return QDir::isAbsolutePath(chemin) ? chemin : s.chemins.rep_appli + chemin;
}

// What identifies the state of a file: modification time, size and node; empty when
// there is nothing under the name.
QString signature_de(const QString &chemin)
{
    const QFileInfo f(chemin);
    if (!f.exists())
        return QStringLiteral("-");
    IdentiteFichier id;
    identite_fichier(chemin, id);
    return QString::number(f.lastModified().toMSecsSinceEpoch()) + u'/' + QString::number(f.size()) + u'/'
           + QString::number(id.noeud) + u'/' + QString::number(id.peripherique);
}

QString signature_paire(const Serveur &s)
{
    return signature_de(s.tls.chemin_certificat) + u' ' + signature_de(s.tls.chemin_cle);
}

// Takes a pair that loaded: new handshakes use it, and neither file is ever served.
void adopte(Serveur &s, std::shared_ptr<ContexteTls> contexte)
{
    s.tls.empreinte = contexte->empreinte();
    s.tls.contexte = std::move(contexte);
    identite_fichier(s.tls.chemin_certificat, s.tls.identite_certificat);
    identite_fichier(s.tls.chemin_cle, s.tls.identite_cle);
    if (s.tls.ecoute)
        s.HTTP_serveur->tls(Tls::slot, s.tls.contexte);
}

void refuse(Serveur &s, const QString &texte)
{
    note_erreur(s, texte);
    s.message(texte);
}

} // namespace

void ouvre_ecouteur_tls(Serveur &s)
{
    s.tls.chemin_certificat = chemin_absolu(s, s.reglages.certificat);
    s.tls.chemin_cle = chemin_absolu(s, s.reglages.cle_privee);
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
    s.tls.signature = signature_paire(s);
    if (!QFileInfo::exists(s.tls.chemin_certificat) && !QFileInfo::exists(s.tls.chemin_cle))
        return;  // the start-up facts say how to make them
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

void verifie_certificat(Serveur &s)
{
    if (!s.tls.ecoute)
        return;
    const QString signature = signature_paire(s);
    if (signature == s.tls.signature || signature == s.tls.signature_refusee)
        return;
    QString raison;
    std::shared_ptr<ContexteTls> contexte = ContexteTls::charge(s.tls.chemin_certificat, s.tls.chemin_cle, &raison);
    if (!contexte) {
        // The old pair goes on; this state of the files is reported once.
        s.tls.signature_refusee = signature;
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
    if (adresses.isEmpty())
        adresses << QStringLiteral("127.0.0.1");
    for (const QString &adresse : adresses)
        faits << QStringLiteral("adresse sûre : https://") + adresse + u':' + port + QStringLiteral("/domotique.htm");
    faits << QStringLiteral("empreinte du certificat (SHA-256) : ") + s.tls.empreinte;
    return faits;
}
