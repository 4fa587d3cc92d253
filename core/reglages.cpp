#include "core/reglages.h"

#include "core/serveur.h"
#include "platform/fichiers/profil.h"
#include "platform/texte/nombre.h"
#include "platform/texte/texte.h"

namespace {

// One read as the settings do it: a buffer of `taille` characters, the text up to
// its first NUL.
QString lit_cle(const Serveur &s, const QString &cle, const QString &defaut, int taille)
{
    return coupe_nul(lit_profil(section_reglages, cle, defaut, taille, s.chemins.fichier_ini));
}

// The key's value, and whether the file holds the key at all.
QString lit_cle_presente(const Serveur &s, const QString &cle, const QString &defaut, int taille, bool *presente)
{
    static const QString absente = QStringLiteral("<<clé absente du fichier>>");
    const QString valeur = lit_cle(s, cle, absente, taille);
    *presente = valeur != absente;
    return *presente ? valeur : defaut;
}

// The keys of one save, in the order they are written.
using Cles = QList<std::pair<QString, QString>>;

// Writes the keys gathered so far by one write. When it fails, says so (the values in
// effect follow the fields all the same). May yield (message box).
bool ecrit_cles(Serveur &s, const Cles &cles)
{
    QString raison;
    if (ecrit_profil_cles(section_reglages, cles, s.chemins.fichier_ini, &raison))
        return true;
    s.message(QStringLiteral("les réglages n'ont pas pu être enregistrés dans ") + s.chemins.fichier_ini
              + QStringLiteral(" : ") + raison);
    return false;
}

} // namespace

QString coupe_nul(const QString &texte)
{
    const qsizetype nul = texte.indexOf(QChar(u'\0'));
    return nul < 0 ? texte : texte.left(nul);
}

bool formule_valide(const QString &texte)
{
    // It ends with a position: an odd number of characters, one at least.
    bool valide = texte.size() <= 10 && texte.size() % 2 == 1;
    for (qsizetype i = 0; i < texte.size(); ++i) {
        const QChar c = texte.at(i);
        if (i % 2 == 0 && !(c >= u'1' && c <= u'6'))
            valide = false;
        if (i % 2 == 1 && c != u'+' && c != u'*')
            valide = false;
    }
    return valide;
}

bool formule_par_defaut(const Serveur &s)
{
    return s.reglages.formule == QStringLiteral(TORVANE_FORMULE_DEFAUT);
}

bool lit_reglages(Serveur &s, QString *raison)
{
    // A file that cannot be read would load as every default: the public formula and
    // port, then saved over it.
    const QString illisible = profil_illisible(s.chemins.fichier_ini);
    if (!illisible.isEmpty()) {
        if (raison)
            *raison = illisible;
        return false;
    }
    if (lit_cle(s, QStringLiteral("debug"), QStringLiteral("off"), 64) == QStringLiteral("on"))
        s.fenetre.Label14_visible = true;

    s.reglages.nom_site = lit_cle(s, QStringLiteral("source"), QStringLiteral("ICI"), 64);
    s.fenetre.site = s.reglages.nom_site;

    const QString port = lit_cle(s, QStringLiteral("port_ecoute"), QStringLiteral("8015"), 64);
    // A stored port beyond the 32-bit range could never pass the check; it loads as 0,
    // which no listener takes.
    s.reglages.port_serveur = arrondi_32(valeur_numerique(port)).value_or(0);
    s.fenetre.port_http = port;

    s.reglages.formule = lit_cle(s, QStringLiteral("formule secrete"),
                                 QStringLiteral(TORVANE_FORMULE_DEFAUT), 64);
    s.fenetre.formule_secrete = s.reglages.formule;

    s.reglages.rep_commandes = lit_cle(s, QStringLiteral("repertoire commande"),
                                       s.reglages.rep_commandes, 128);

    Reglages &r = s.reglages;
    r.port_tls = lit_cle_presente(s, QStringLiteral("port_tls"), QStringLiteral("8443"), 64, &r.port_tls_lu);
    r.certificat = lit_cle_presente(s, QStringLiteral("certificat"), QStringLiteral("torvane.crt"), 1024,
                                    &r.certificat_lu);
    r.cle_privee = lit_cle_presente(s, QStringLiteral("cle privee"), QStringLiteral("torvane.key"), 1024,
                                    &r.cle_privee_lu);
    r.proxys_texte = lit_cle_presente(s, QStringLiteral("proxys de confiance"), QString(), 1024, &r.proxys_lu);
    r.proxys = r.proxys_texte.split(u' ', Qt::SkipEmptyParts);
    r.duree_maximale_texte = lit_cle_presente(s, QStringLiteral("duree maximale"), QStringLiteral("0"), 64,
                                              &r.duree_maximale_lu);
    // Whole seconds, up to a year; anything else (a word, a negative number) is no limit.
    const double limite = valeur_numerique(sans_espaces_autour(r.duree_maximale_texte));
    r.duree_maximale = limite >= 1 && limite <= 31536000 ? static_cast<int64_t>(limite) : 0;
    r.sorties_texte = lit_cle_presente(s, QStringLiteral("sorties"), QStringLiteral("1"), 64, &r.sorties_lu);
    r.sorties = sans_espaces_autour(r.sorties_texte) != QStringLiteral("0");
    rafraichit_fenetre(s);
    return true;
}

bool port_ecoutable(const Serveur &s)
{
    return s.reglages.port_serveur >= 1 && s.reglages.port_serveur <= 65535;
}

bool enregistre_reglages(Serveur &s, bool par_l_operateur)
{
    const double v = valeur_numerique(sans_espaces_autour(s.fenetre.port_http));
    if (!(v >= 200 && v <= 64000)) {
        s.message(QStringLiteral("le numero de port doit être compris entre 200 et 64000"));
        if (par_l_operateur) {
            s.fenetre.port_http = QStringLiteral("8080");
            rafraichit_fenetre(s);
        }
        return true;
    }
    Cles cles{{QStringLiteral("source"), s.fenetre.site}, {QStringLiteral("port_ecoute"), s.fenetre.port_http}};
    s.reglages.nom_site = s.fenetre.site;
    s.reglages.port_serveur = arrondi_32(v).value_or(s.reglages.port_serveur);

    if (!formule_valide(s.fenetre.formule_secrete)) {
        // The keys before the refusal are written before the message, as they stand.
        const bool ecrit = ecrit_cles(s, cles);
        s.message(QStringLiteral("la formule est erronné ou trop compliquée"));
        if (par_l_operateur) {
            s.fenetre.formule_secrete = QStringLiteral(TORVANE_FORMULE_SECOURS);
            rafraichit_fenetre(s);
        }
        return ecrit;
    }
    cles.append({QStringLiteral("formule secrete"), s.fenetre.formule_secrete});
    s.reglages.formule = s.fenetre.formule_secrete;
    if (!formule_par_defaut(s) && !s.fenetre.avertissement.isEmpty()) {
        s.fenetre.avertissement.clear();
        rafraichit_fenetre(s);
    }

    cles.append({QStringLiteral("repertoire commande"), s.reglages.rep_commandes});

    // The TLS keys are edited in the file only: written back as read, and only when
    // the file named them or they differ from their defaults.
    const Reglages &r = s.reglages;
    const auto garde = [&cles](const QString &cle, const QString &valeur, bool lu, const QString &defaut) {
        if (lu || valeur != defaut)
            cles.append({cle, valeur});
    };
    garde(QStringLiteral("port_tls"), r.port_tls, r.port_tls_lu, QStringLiteral("8443"));
    garde(QStringLiteral("certificat"), r.certificat, r.certificat_lu, QStringLiteral("torvane.crt"));
    garde(QStringLiteral("cle privee"), r.cle_privee, r.cle_privee_lu, QStringLiteral("torvane.key"));
    garde(QStringLiteral("proxys de confiance"), r.proxys_texte, r.proxys_lu, QString());
    garde(QStringLiteral("duree maximale"), r.duree_maximale_texte, r.duree_maximale_lu, QStringLiteral("0"));
    garde(QStringLiteral("sorties"), r.sorties_texte, r.sorties_lu, QStringLiteral("1"));
    return ecrit_cles(s, cles);
}
