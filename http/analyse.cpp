// Taking apart the text of one request. Indexes below are 0-based; every bound is the
// 1-based rule of the request parser moved down by one.
#include "http/analyse.h"

#include "platform/texte/texte.h"

#include <QLatin1StringView>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The longest trimmed request that the word split accepts (its counters are 16-bit).
constexpr qsizetype longueur_max_mots = 32766;
constexpr qsizetype nb_mots_max = 6;
constexpr qsizetype longueur_cible = 24;
// The device key is looked for from just after "POST ".
constexpr qsizetype debut_cle_appareil = 5;

// The last index k in [debut, fin] where `cle` stands in `texte`, or -1. The caller keeps
// fin + cle.size() <= texte.size(), so every candidate lies wholly inside the text.
qsizetype derniere_occurrence(const QString &texte, const QString &cle, qsizetype debut, qsizetype fin)
{
    if (debut > fin || fin < 0)
        return -1;
    if (cle.isEmpty())
        return fin;
    const qsizetype k = texte.lastIndexOf(cle, fin);
    return k >= debut ? k : -1;
}

// The first index in [debut, fin] holding `c`, or -1.
qsizetype premier_caractere(const QString &texte, QChar c, qsizetype debut, qsizetype fin)
{
    if (debut > fin || debut < 0)
        return -1;
    const qsizetype k = texte.indexOf(c, debut);
    return (k >= 0 && k <= fin) ? k : -1;
}

} // namespace

bool decoupe_mots(QStringView texte, std::array<QString, 7> &mots)
{
    // The words are rewritten in their own buffers: no allocation once they are big enough.
    for (QString &mot : mots)
        mot.resize(0);
    while (!texte.isEmpty() && texte.front() == u' ')
        texte = texte.sliced(1);
    while (!texte.isEmpty() && texte.back() == u' ')
        texte.chop(1);
    const qsizetype n = texte.size();
    if (n > longueur_max_mots)
        return false;

    qsizetype depart = 0;
    qsizetype compte = 0;
    for (qsizetype j = 0; j < n; ++j) {
        if (texte[j] != u' ')
            continue;
        ++compte;
        mots[compte].append(texte.sliced(depart, j - depart));
        if (compte == nb_mots_max)
            break;
        depart = j + 1;
    }
    return true;
}

QString nom_page(const QString &cible, bool *trouve)
{
    const QStringView tete = QStringView(cible).left(longueur_cible);
    const qsizetype longueur = tete.size();
    // A "/" in the last position does not count; two characters must follow the one found.
    const qsizetype b = longueur >= 2 ? tete.lastIndexOf(u'/', longueur - 2) : -1;
    const bool nom = b >= 0 && b + 2 < longueur;
    if (trouve)
        *trouve = nom;
    return nom ? tete.sliced(b + 1).toString() : QStringLiteral("t_err");
}

std::optional<QString> page_referente(const QString &requete)
{
    const qsizetype longueur = requete.size();
    // The first "Referer" wins; it must leave at least two characters after it.
    const qsizetype p = requete.indexOf(QLatin1StringView("Referer"), 0, Qt::CaseInsensitive);
    if (p < 0 || p > longueur - 9)
        return std::nullopt;
    // The CR that ends the line may not be the request's last character.
    const qsizetype c = premier_caractere(requete, u'\r', p, longueur - 2);
    if (c < 0)
        return std::nullopt;
    const QString ligne = requete.mid(p, c - p);
    // The line holds "Referer" whole, so it has at least 7 characters.
    const qsizetype s = ligne.lastIndexOf(u'/', ligne.size() - 2);
    return ligne.mid(s + 1);
}

ChampsFormulaire lit_champs(const QString &cle_appareil, const QString &cle_code, const QString &requete)
{
    ChampsFormulaire champs;
    const qsizetype l = requete.size();
    const qsizetype d = cle_appareil.size();
    const qsizetype c = cle_code.size();
    if (!(debut_cle_appareil < l - d))
        return champs;
    // Neither key may end on the request's last character.
    const qsizetype k = derniere_occurrence(requete, cle_appareil, debut_cle_appareil, l - d - 1);
    if (k < 0)
        return champs;
    const qsizetype ds = k + d;
    if (!(ds < l - 2))
        return champs;
    const qsizetype a = premier_caractere(requete, u'&', ds, l - 2);
    if (a < 0)
        return champs;
    champs.appareil = requete.mid(ds, a - ds);
    if (a > l - c - 1)
        return champs;
    const qsizetype kc = derniere_occurrence(requete, cle_code, a, l - c - 1);
    if (kc < 0)
        return champs;
    const qsizetype cs = kc + c;
    const qsizetype fin = requete.indexOf(u'&', cs);
    champs.code_recu = requete.mid(cs, (fin < 0 ? l : fin) - cs);
    return champs;
}

namespace {

int valeur_hexa(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// A character of a method name (an HTTP token).
bool caractere_jeton(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool chiffre(unsigned char c) { return c >= '0' && c <= '9'; }

// The end of a complete request line at the start of `o` (the index after its LF), or -1.
qsizetype fin_ligne_requete(QByteArrayView o)
{
    const qsizetype n = o.size();
    const auto u = [&o](qsizetype i) { return static_cast<unsigned char>(o[i]); };
    qsizetype i = 0;
    while (i < n && caractere_jeton(u(i)))
        ++i;
    if (i == 0 || i >= n || u(i) != ' ')
        return -1;
    const qsizetype cible = ++i;
    while (i < n && u(i) > ' ' && u(i) != 0x7F)
        ++i;
    if (i == cible || i >= n || u(i) != ' ')
        return -1;
    ++i;
    static constexpr char http[] = "HTTP/";
    if (n - i < 10 || o.sliced(i, 5) != QByteArrayView(http, 5) || !chiffre(u(i + 5)) || u(i + 6) != '.'
        || !chiffre(u(i + 7)) || u(i + 8) != '\r' || u(i + 9) != '\n')
        return -1;
    return i + 10;
}

// The value of a "Content-Length:" header line `ligne` (without its line end), or -1
// when the line is no such header or holds no number. Past 32-bit the value is held
// at its ceiling: the request is routed once it reaches its own size limit anyway.
qint64 longueur_annoncee(QByteArrayView ligne)
{
    static constexpr char nom[] = "content-length:";
    constexpr qsizetype taille = sizeof nom - 1;
    if (ligne.size() <= taille)
        return -1;
    for (qsizetype k = 0; k < taille; ++k)
        if ((static_cast<unsigned char>(ligne[k]) | (nom[k] >= 'a' ? 0x20 : 0)) != static_cast<unsigned char>(nom[k]))
            return -1;
    qsizetype i = taille;
    while (i < ligne.size() && (ligne[i] == ' ' || ligne[i] == '\t'))
        ++i;
    if (i >= ligne.size() || !chiffre(static_cast<unsigned char>(ligne[i])))
        return -1;
    qint64 valeur = 0;
    for (; i < ligne.size() && chiffre(static_cast<unsigned char>(ligne[i])); ++i)
        valeur = std::min<qint64>(valeur * 10 + (ligne[i] - '0'), INT32_MAX);
    return valeur;
}

} // namespace

QString decode_formulaire(const QString &valeur)
{
    if (!valeur.contains(u'+') && !valeur.contains(u'%'))
        return valeur;
    QString resultat;
    resultat.reserve(valeur.size());
    const qsizetype n = valeur.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = valeur.at(i);
        if (c == u'+') {
            resultat.append(u' ');
            continue;
        }
        if (c == u'%' && i + 2 < n) {
            const int fort = valeur_hexa(valeur.at(i + 1));
            const int faible = valeur_hexa(valeur.at(i + 2));
            if (fort >= 0 && faible >= 0) {
                resultat.append(QChar(char16_t(fort * 16 + faible)));
                i += 2;
                continue;
            }
        }
        resultat.append(c);
    }
    return resultat;
}

bool demande_incomplete(QByteArrayView o)
{
    qsizetype debut = fin_ligne_requete(o);
    if (debut < 0)
        return false;
    qint64 annoncee = -1;
    const qsizetype n = o.size();
    // Header lines one by one, up to the empty line (CR LF, or a lone LF).
    for (;;) {
        if (debut >= n)
            return true;
        if (o[debut] == '\n')
            return annoncee > n - (debut + 1);
        if (o[debut] == '\r' && debut + 1 < n && o[debut + 1] == '\n')
            return annoncee > n - (debut + 2);
        const char *lf = static_cast<const char *>(std::memchr(o.data() + debut, '\n', size_t(n - debut)));
        if (!lf)
            return true;
        const qsizetype fin = lf - o.data();
        if (annoncee < 0) {
            qsizetype longueur = fin - debut;
            if (longueur > 0 && o[fin - 1] == '\r')
                --longueur;
            annoncee = longueur_annoncee(o.sliced(debut, longueur));
        }
        debut = fin + 1;
    }
}

bool cible_racine(QStringView cible)
{
    return cible == u"/" || cible.startsWith(u"/?");
}

bool referent_racine(const QString &requete)
{
    const qsizetype longueur = requete.size();
    const qsizetype p = requete.indexOf(QLatin1StringView("Referer"), 0, Qt::CaseInsensitive);
    if (p < 0 || p > longueur - 9)
        return false;
    const qsizetype c = premier_caractere(requete, u'\r', p, longueur - 2);
    if (c < 0)
        return false;
    const QStringView ligne = QStringView(requete).sliced(p, c - p);
    const qsizetype schema = ligne.indexOf(u"://");
    if (schema < 0)
        return false;
    qsizetype i = schema + 3;
    while (i < ligne.size() && ligne[i] != u'/' && ligne[i] != u'?' && ligne[i] != u'#')
        ++i;
    if (i == schema + 3)
        return false;  // no host
    const QStringView chemin = ligne.sliced(i);
    return chemin.isEmpty() || chemin == u"/" || chemin.startsWith(u"/?") || chemin.startsWith(u'?');
}

std::optional<QString> adresse_transmise(QStringView requete)
{
    // The header block: up to the first empty line, or all of it.
    qsizetype fin = requete.indexOf(u"\r\n\r\n");
    if (fin < 0)
        fin = requete.size();
    const QStringView bloc = requete.first(fin);
    static constexpr QLatin1StringView nom("\nx-forwarded-for:");
    const qsizetype k = bloc.lastIndexOf(nom, -1, Qt::CaseInsensitive);
    if (k < 0)
        return std::nullopt;
    qsizetype debut = k + nom.size();
    qsizetype fin_ligne = bloc.indexOf(u'\n', debut);
    if (fin_ligne < 0)
        fin_ligne = bloc.size();
    QStringView valeur = bloc.sliced(debut, fin_ligne - debut);
    if (const qsizetype virgule = valeur.lastIndexOf(u','); virgule >= 0)
        valeur = valeur.sliced(virgule + 1);
    valeur = valeur.trimmed();
    if (valeur.isEmpty() || valeur.size() > 64)
        return std::nullopt;
    const QByteArray texte = valeur.toLatin1();
    unsigned char octets[sizeof(in6_addr)];
    char canonique[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, texte.constData(), octets) == 1)
        ::inet_ntop(AF_INET, octets, canonique, sizeof canonique);
    else if (::inet_pton(AF_INET6, texte.constData(), octets) == 1)
        ::inet_ntop(AF_INET6, octets, canonique, sizeof canonique);
    else
        return std::nullopt;
    return QString::fromLatin1(canonique);
}
