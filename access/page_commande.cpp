#include "access/page_commande.h"

#include "access/code_acces.h"
#include "core/serveur.h"
#include "http/reponse.h"
#include "platform/fichiers/relus.h"
#include "platform/reseau/sockets.h"
#include "platform/texte/latin1.h"
#include "platform/texte/texte.h"

#include <utility>

namespace {

constexpr std::array<QLatin1StringView, 3> noms_modeles = {
    QLatin1StringView("debut_page1.dat"), QLatin1StringView("suite_page1.dat"),
    QLatin1StringView("fin_page.dat")};

// Reads the three templates as they are now into p.lus; false when one cannot be read.
bool lit_modeles(Serveur &s, PageCommande &p)
{
    if (!meme_texte(p.rep_appli, s.chemins.rep_appli)) {
        p.rep_appli = s.chemins.rep_appli;
        for (size_t i = 0; i < noms_modeles.size(); ++i)
            p.chemins[i] = p.rep_appli + noms_modeles[i];
    }
    // The requests of one batch of the loop were all in hand when it began: one look at
    // the templates serves them all.
    const uint64_t lot = s.HTTP_serveur ? s.HTTP_serveur->lot() : 0;
    for (size_t i = 0; i < noms_modeles.size(); ++i)
        if (!s.acces.modeles->lit(p.chemins[i], p.lus[i], lot))
            return false;
    return true;
}

// True when the page made last is the one these templates (in p.lus), this header and
// the settings and catalogue of now would make, for a code of `longueur` characters.
// The same bytes; found at once when both share them (a template that did not change
// is handed back as it was read).
bool memes_octets(const QByteArray &a, const QByteArray &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

bool page_a_jour(const Serveur &s, const PageCommande &p, const QByteArray &entete, qsizetype longueur)
{
    bool memes_modeles = true;
    for (size_t i = 0; i < p.modeles.size() && memes_modeles; ++i)
        memes_modeles = memes_octets(p.modeles[i], p.lus[i]);
    if (!p.faite || p.longueur_code != longueur || !memes_modeles || !memes_octets(p.entete, entete)
        || !meme_texte(p.nom_site, s.reglages.nom_site) || p.nb_commandes != s.catalogue.nb_commandes)
        return false;
    for (size_t i = 0; i < static_cast<size_t>(p.nb_commandes); ++i)
        if (!meme_texte(p.commandes[i], s.catalogue.liste_commandes[i]))
            return false;
    return true;
}

// The page as text, from the templates in p.modeles, widened from Latin-1.
QString texte_page(const Serveur &s, const PageCommande &p)
{
    QString page;
    page.append(QLatin1StringView(p.modeles[0]));
    page.append(u' ');
    page.append(s.reglages.nom_site);
    page.append(u' ');
    page.append(QLatin1StringView(p.modeles[1]));
    // An empty list says what to do, in the options' own layout; the path is not shown.
    if (s.catalogue.nb_commandes == 0)
        page.append(QLatin1StringView("Commande : <option value=\"\" disabled>Aucune commande : placez des fichiers "
                                      ".sh ou .bat dans le dossier des commandes</option>\r\n"));
    for (int i = 0; i < s.catalogue.nb_commandes; ++i) {
        page.append(QLatin1StringView("Commande : <option>"));
        // Escaped, so that the browser reads back and sends the name itself.
        ajoute_echappe_html(page, s.catalogue.liste_commandes[static_cast<size_t>(i)]);
        page.append(QLatin1StringView("</option>\r\n"));
    }
    page.append(QLatin1StringView(p.modeles[2]));
    return page;
}

// Makes the page again from p.lus: the header, then the page's bytes with room for a
// code of `longueur` characters at the place the insertion rule gives.
void refait_page(Serveur &s, PageCommande &p, const QByteArray &entete, qsizetype longueur)
{
    std::swap(p.modeles, p.lus);  // the buffers of the old templates take the next reads
    p.entete = entete;
    p.nom_site = s.reglages.nom_site;
    p.commandes = s.catalogue.liste_commandes;
    p.nb_commandes = s.catalogue.nb_commandes;
    p.longueur_code = longueur;
    s.acces.page_commande = texte_page(s, p);
    const QString &page = s.acces.page_commande;
    QByteArray octets;
    octets.reserve(entete.size() + page.size() + longueur + 32);
    // The page is never kept by the browser: Back shows one with a fresh code, never
    // the used one. Its line comes right after the status line; no other answer has it.
    ajoute_entete_avec(octets, entete, "Cache-Control: no-store\r\n");
    if (const std::optional<PlaceMarque> place = place_apres_marque(marque_code, page)) {
        octets.append(vers_octets(page.first(place->garde)));
        p.place_code = octets.size();
        octets.append(longueur, '-');
        octets.append(vers_octets(page.sliced(place->reprise)));
    } else {
        p.place_code = -1;
        octets.append(vers_octets(page));
    }
    s.acces.page_reponse = std::move(octets);
    p.faite = true;
}

} // namespace

bool prepare_page_commande(Serveur &s, const QString &code)
{
    PageCommande &p = s.acces.page;
    if (!lit_modeles(s, p))
        return false;
    const QByteArray &entete = entete_octets(s);
    if (!page_a_jour(s, p, entete, code.size()))
        refait_page(s, p, entete, code.size());
    if (p.place_code < 0)
        return true;
    // Written in place unless the last answer is still queued (then this one is a copy).
    char *c = s.acces.page_reponse.data() + p.place_code;
    for (const QChar k : code)
        *c++ = k.unicode() > 0xff ? '?' : static_cast<char>(k.unicode());
    return true;
}

bool route_page_commande(Serveur &s, int16_t slot, const QString &adresse)
{
    const QString code = tire_code(s, adresse);
    if (!prepare_page_commande(s, code))
        return false;
    return repond(s, slot, {.entete_compris = true, .octets = s.acces.page_reponse});
}
