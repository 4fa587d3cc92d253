#include "commands/page_executions.h"

#include "core/serveur.h"
#include "http/fichiers.h"
#include "http/reponse.h"
#include "platform/fichiers/sorties.h"
#include "platform/texte/texte.h"

#include <QStringDecoder>

#include <chrono>

namespace {

// The most of a run's output that its page shows: its last bytes.
constexpr qsizetype octets_montres = 64 * 1024;

// The head of both pages: a phone's width, light or dark as the phone is, colours of
// at least 4.5:1 on their background, links a finger can hit.
QString haut(const QString &titre, bool rafraichir)
{
    return QStringLiteral("<!DOCTYPE html>\r\n<html lang=\"fr\"><head><meta charset=\"iso-8859-1\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">")
           + (rafraichir ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"2\">") : QString())
           + QStringLiteral("<title>") + titre
           + QStringLiteral(
               "</title><style>"
               "body{font-family:sans-serif;margin:0;padding:16px;background:#ffffff;color:#1a1a1a;font-size:16px;"
               "line-height:1.4;overflow-wrap:anywhere}"
               "h1{font-size:22px;margin:0 0 12px 0}"
               "ul{list-style:none;margin:0;padding:0}"
               "li{border-bottom:1px solid #c8c8c8}"
               "li a{display:block;padding:10px 4px;min-height:44px;color:#1a1a1a;text-decoration:none}"
               ".cours{color:#0b5394;font-weight:bold}"
               ".echec{color:#a50e0e;font-weight:bold}"
               "pre{white-space:pre-wrap;overflow-wrap:anywhere;font-size:14px;background:#f0f0f0;padding:8px;"
               "margin:12px 0}"
               "a.bouton{display:block;margin-top:12px;padding:12px;min-height:44px;box-sizing:border-box;"
               "text-align:center;background:#0b5394;color:#ffffff;border-radius:8px;text-decoration:none;"
               "font-weight:bold}"
               "@media (prefers-color-scheme:dark){body{background:#121212;color:#e8e8e8}li{border-color:#444444}"
               "li a{color:#e8e8e8}.cours{color:#8ab4f8}.echec{color:#f28b82}pre{background:#1e1e1e}"
               "a.bouton{background:#8ab4f8;color:#121212}}"
               "</style></head><body>");
}

QString bas(bool vers_la_liste)
{
    return (vers_la_liste ? QStringLiteral("<a class=\"bouton\" href=\"etat.htm\">Toutes les exécutions</a>")
                          : QString())
           + QStringLiteral("<a class=\"bouton\" href=\"domotique.htm\">Page des commandes</a></body></html>");
}

// "4.0 s": seconds to one decimal, written with a point, as the journal's end lines.
QString secondes(std::chrono::nanoseconds duree)
{
    return QString::number(std::chrono::duration<double>(duree).count(), 'f', 1) + QStringLiteral(" s");
}

// Where run `e` stands: running for so long, or how it ended and after how long.
QString etat_de(const Execution &e)
{
    if (e.en_cours) {
        const auto depuis =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - e.debut).count();
        return QStringLiteral("<span class=\"cours\">en cours depuis ") + QString::number(depuis)
               + QStringLiteral(" s</span>");
    }
    QString etat;
    if (!e.par_signal && e.numero_fin == 0)
        etat = QStringLiteral("terminée");
    else if (e.par_signal)
        etat = QStringLiteral("<span class=\"echec\">arrêtée : signal ") + QString::number(e.numero_fin)
               + QStringLiteral("</span>");
    else
        etat = QStringLiteral("<span class=\"echec\">échec : code ") + QString::number(e.numero_fin)
               + QStringLiteral("</span>");
    etat += QStringLiteral(" en ") + secondes(e.duree);
    if (e.depassee)
        etat += QStringLiteral(" (durée maximale dépassée)");
    return etat;
}

QString description(uint64_t numero, const Execution &e)
{
    return QStringLiteral("<b>n° ") + QString::number(numero) + QStringLiteral("</b> ") + echappe_html(e.commande)
           + QStringLiteral("<br>") + e.debut_texte + QStringLiteral("<br>") + etat_de(e);
}

// The output's bytes as text: UTF-8 when they are, Latin-1 otherwise; the control
// characters that a page cannot show (all but tab and line feed) left out. A character
// cut in two by the start of what is shown is left out too.
QString texte_sortie(QByteArray octets, bool coupee)
{
    if (coupee) {
        qsizetype i = 0;
        while (i < octets.size() && i < 3 && (static_cast<uchar>(octets[i]) & 0xC0) == 0x80)
            ++i;
        octets.remove(0, i);
    }
    // A character still being written at the end waits for the next look.
    qsizetype fin = octets.size();
    for (qsizetype k = 1; k <= 3 && fin - k >= 0; ++k) {
        const uchar c = static_cast<uchar>(octets[fin - k]);
        if ((c & 0xC0) == 0x80)
            continue;
        const int longueur = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (longueur > k)
            fin -= k;
        break;
    }
    const QByteArray entiers = octets.left(fin);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString texte = utf8.decode(entiers);
    if (utf8.hasError())
        texte = QString::fromLatin1(octets);
    QString propre;
    propre.reserve(texte.size());
    for (const QChar c : std::as_const(texte))
        if (c.unicode() >= 0x20 || c == u'\n' || c == u'\t')
            propre += c;
    return echappe_html(propre);
}

// The run number that `nom` asks for: 0 for the list, -1 for a number that cannot be one.
long long numero_demande(const QString &nom)
{
    const qsizetype q = nom.indexOf(u'?');
    if (q < 0)
        return 0;
    const QStringList parametres = nom.mid(q + 1).split(u'&');
    for (const QString &p : parametres) {
        if (!p.startsWith(QLatin1StringView("n=")))
            continue;
        bool ok = false;
        const qulonglong n = QStringView(p).sliced(2).toULongLong(&ok);
        return ok && n > 0 && n < (1ull << 62) ? static_cast<long long>(n) : -1;
    }
    return 0;
}

} // namespace

bool nom_etat(const QString &nom)
{
    return nom == QLatin1StringView("etat.htm") || nom.startsWith(QLatin1StringView("etat.htm?"));
}

QString page_executions(const Serveur &s)
{
    const Executions &x = s.executions;
    QString page = haut(QStringLiteral("Exécutions"), false) + QStringLiteral("<h1>Exécutions</h1>");
    if (x.liste.empty()) {
        page += QStringLiteral("<p>Aucune exécution depuis le démarrage du serveur.</p>");
        return page + bas(false);
    }
    page += QStringLiteral("<ul>");
    size_t montrees = 0;
    for (auto it = x.liste.rbegin(); it != x.liste.rend() && montrees < Executions::montrees; ++it, ++montrees)
        page += QStringLiteral("<li><a href=\"etat.htm?n=") + QString::number(it->first) + QStringLiteral("\">")
                + description(it->first, it->second) + QStringLiteral("</a></li>");
    return page + QStringLiteral("</ul>") + bas(false);
}

QString page_execution(const Serveur &s, uint64_t numero, bool *connue)
{
    const Executions &x = s.executions;
    const auto it = x.liste.find(numero);
    const bool listee = it != x.liste.end();
    const Sorties::Fin sortie =
        x.sorties ? x.sorties->fin(numero, octets_montres) : Sorties::Fin();
    *connue = listee || sortie.existe;
    if (!*connue)
        return {};
    const bool en_cours = listee && it->second.en_cours;
    QString page = haut(QStringLiteral("Exécution n° ") + QString::number(numero), en_cours)
                   + QStringLiteral("<h1>Exécution n° ") + QString::number(numero) + QStringLiteral("</h1>");
    if (listee)
        page += QStringLiteral("<p>") + description(numero, it->second) + QStringLiteral("</p>");
    if (listee && !it->second.sortie) {
        page += QStringLiteral("<p>Sa sortie n'a pas été gardée (réglage « sorties » à 0).</p>");
    } else if (!sortie.existe) {
        page += QStringLiteral("<p>Sa sortie n'est plus gardée.</p>");
    } else {
        if (sortie.plus_anciens > 0)
            page += QStringLiteral("<p>") + QString::number(sortie.plus_anciens)
                    + QStringLiteral(" octets plus anciens ne sont pas montrés</p>");
        if (sortie.octets.isEmpty())
            page += QStringLiteral("<p>Rien n'a été écrit.</p>");
        else
            page += QStringLiteral("<pre>") + texte_sortie(sortie.octets, sortie.plus_anciens > 0)
                    + QStringLiteral("</pre>");
    }
    return page + bas(true);
}

bool envoie_etat(Serveur &s, int16_t slot, const QString &nom, const QString &adresse)
{
    const long long numero = numero_demande(nom);
    QString page;
    bool connue = numero >= 0;
    if (numero == 0)
        page = page_executions(s);
    else if (numero > 0)
        page = page_execution(s, static_cast<uint64_t>(numero), &connue);
    if (!connue)
        return envoie_fichier(s, s.chemins.rep_appli + nom, slot, adresse);
    return repond(s, slot, {.texte = page, .fin = FinReponse::immediate});
}
