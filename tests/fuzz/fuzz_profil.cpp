// Fuzz target for the settings file and the numeric reading: any bytes as a settings file
// must be read without a crash, a written key must read back as written, and every other
// line of the old file must stay in the new one byte for byte.
// Input: the whole input is the file; its last four bytes also choose names and sizes.
#include "platform/fichiers/profil.h"
#include "platform/texte/nombre.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

void verifie(bool condition, const char *quoi)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", quoi);
        std::abort();
    }
}

constexpr char bom[] = "\xEF\xBB\xBF";

// One folder for the whole run, one file path reused by every input.
const QString &chemin_fichier()
{
    static QTemporaryDir dossier;
    static const QString chemin = dossier.filePath(QStringLiteral("torvane.ini"));
    verifie(dossier.isValid(), "a temporary folder");
    return chemin;
}

QByteArray lit_tout(const QString &chemin)
{
    QFile f(chemin);
    verifie(f.open(QIODevice::ReadOnly), "the written file opens");
    return f.readAll();
}

// Lines with their ends (CR, LF or CR LF); the last one may have none.
std::vector<QByteArray> lignes(const QByteArray &octets)
{
    std::vector<QByteArray> liste;
    qsizetype debut = 0;
    for (qsizetype i = 0; i < octets.size(); ++i) {
        if (octets[i] != '\r' && octets[i] != '\n')
            continue;
        if (octets[i] == '\r' && i + 1 < octets.size() && octets[i + 1] == '\n')
            ++i;
        liste.push_back(octets.mid(debut, i + 1 - debut));
        debut = i + 1;
    }
    if (debut < octets.size())
        liste.push_back(octets.mid(debut));
    return liste;
}

bool a_une_fin(const QByteArray &ligne)
{
    return ligne.endsWith('\r') || ligne.endsWith('\n');
}

QByteArray fin_de(const QByteArray &ligne)
{
    return ligne.endsWith("\r\n") ? QByteArray("\r\n") : a_une_fin(ligne) ? ligne.right(1) : QByteArray();
}

// Control characters and spaces at both ends go: names then need no trimming of theirs.
QString nette(const QString &t)
{
    qsizetype a = 0, b = t.size();
    while (a < b && t.at(a).unicode() <= 0x20)
        ++a;
    while (b > a && t.at(b - 1).unicode() <= 0x20)
        --b;
    return t.mid(a, b - a);
}

// Section names (between "[" and the last "]") and key names (before the first "=")
// that the file's own lines hold.
void noms_du_fichier(const QString &texte, QStringList &sections, QStringList &cles)
{
    QStringList brutes(1);
    for (const QChar c : texte) {
        if (c == u'\r' || c == u'\n')
            brutes.append(QString());
        else
            brutes.back() += c;
    }
    for (const QString &brute : brutes) {
        const QString l = nette(brute);
        const qsizetype fermant = l.lastIndexOf(u']');
        if (l.startsWith(u'[') && fermant > 0)
            sections << l.mid(1, fermant - 1);
        else if (l.contains(u'='))
            cles << l.left(l.indexOf(u'='));
    }
}

// A name of the file, or the fixed one.
QString choisit(const QStringList &noms, uchar index, const QString &sinon)
{
    return noms.isEmpty() || index % 4 == 0 ? sinon : nette(noms.at(index % noms.size()));
}

void essaie_nombre(const QString &texte)
{
    const double v = valeur_numerique(texte);
    verifie(!std::isnan(v), "a numeric value is never NaN");
    if (std::none_of(texte.begin(), texte.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        verifie(v == 0.0, "a text without a digit gives 0");
    const std::optional<int16_t> r16 = arrondi_16(v);
    const std::optional<int32_t> r32 = arrondi_32(v);
    const bool dans_16 = std::isfinite(v) && v >= -32768.5 && v < 32767.5;
    const bool dans_32 = std::isfinite(v) && v >= -2147483648.5 && v < 2147483647.5;
    verifie(r16.has_value() == dans_16, "arrondi_16 gives a value exactly in its range");
    verifie(r32.has_value() == dans_32, "arrondi_32 gives a value exactly in its range");
    if (r32) {
        const double ecart = std::fabs(v - static_cast<double>(*r32));
        verifie(ecart <= 0.5, "the nearest whole number");
        verifie(ecart < 0.5 || *r32 % 2 == 0, "a half goes to the even neighbour");
    }
    verifie(!r16 || *r16 == *r32, "both widths agree");
}

// Reads that must merely work: the result is never longer than taille - 1.
void essaie_lectures(const QStringList &sections, const QStringList &cles, int taille)
{
    const QString &chemin = chemin_fichier();
    const QStringList s = QStringList{QStringLiteral("WEB"), QStringLiteral("web")} + sections;
    const QStringList c = QStringList{QStringLiteral("port_ecoute"), QStringLiteral("SOURCE")} + cles;
    for (qsizetype i = 0; i < s.size() && i < 4; ++i) {
        for (qsizetype j = 0; j < c.size() && j < 4; ++j) {
            const QString v = lit_profil(s.at(i), c.at(j), QStringLiteral("8015  "), taille, chemin);
            verifie(v.size() <= std::max(0, taille - 1), "a read value is cut to taille - 1");
            verifie(v.isEmpty() || !v.back().isHighSurrogate(), "no half of a surrogate pair");
        }
    }
    essaie_nombre(lit_profil(QStringLiteral("WEB"), QStringLiteral("port_ecoute"), QStringLiteral("8015"), 64,
                             chemin));
}

// The old file's lines against the new one's: equal outside one stretch, and that stretch
// is the key's line replaced, or the key's line inserted, or the section appended with
// the key, after the old last line got its line end.
void verifie_autres_lignes(const QByteArray &ancien, const QByteArray &nouveau, const QByteArray &entete,
                           const QByteArray &entree, const QByteArray &valeur)
{
    const bool marque = ancien.startsWith(bom);
    verifie(nouveau.startsWith(bom) == marque, "the byte-order mark stays as it was");
    const std::vector<QByteArray> a = lignes(marque ? ancien.mid(3) : ancien);
    const std::vector<QByteArray> n = lignes(marque ? nouveau.mid(3) : nouveau);
    size_t prefixe = 0, suffixe = 0;
    while (prefixe < a.size() && prefixe < n.size() && a[prefixe] == n[prefixe])
        ++prefixe;
    while (suffixe < a.size() - prefixe && suffixe < n.size() - prefixe
           && a[a.size() - 1 - suffixe] == n[n.size() - 1 - suffixe])
        ++suffixe;
    const std::vector<QByteArray> am(a.begin() + prefixe, a.end() - suffixe);
    const std::vector<QByteArray> nm(n.begin() + prefixe, n.end() - suffixe);
    if (am.empty() && nm.empty())
        return; // the key already held that value
    if (am.size() == 1 && nm.size() == 1) {
        const QByteArray fin = fin_de(am[0]);
        const QByteArray texte = nm[0].chopped(fin.size());
        verifie(am[0].contains('=') && fin_de(nm[0]) == fin && texte.endsWith('=' + valeur),
                "the key's line is replaced, its line end kept");
        return;
    }
    // An old last line without an end gets CR LF before anything follows it.
    size_t k = 0;
    if (am.size() == 1) {
        verifie(!a_une_fin(am[0]) && suffixe == 0, "only a last line without an end changes");
        verifie(!nm.empty() && nm[0] == am[0] + "\r\n", "the last line gets CR LF");
        k = 1;
    }
    verifie(am.size() <= 1, "at most one old line changes");
    const std::vector<QByteArray> ajout(nm.begin() + k, nm.end());
    const bool ligne_seule = ajout.size() == 1 && ajout[0] == entree;
    const bool section = ajout.size() == 2 && ajout[0] == entete && ajout[1] == entree && suffixe == 0;
    verifie(ligne_seule || section, "only the key's line, or the section with it, is added");
}

QString valeur_sure(const QByteArray &octets, uchar graine)
{
    static const char alphabet[] = "abcxyzABCXYZ0123456789-_.=:/\\";
    QString v;
    const qsizetype longueur = graine % 24;
    for (qsizetype i = 0; i < longueur; ++i) {
        const uchar b = octets.isEmpty() ? uchar(i) : static_cast<uchar>(octets[(i * 7 + graine) % octets.size()]);
        v += QLatin1Char(alphabet[(b + i) % (sizeof alphabet - 1)]);
    }
    return v;
}

void essaie_ecriture(const QByteArray &ancien, const QString &section, const QString &cle,
                     const QString &valeur, int taille)
{
    const QString &chemin = chemin_fichier();
    verifie(ecrit_profil(section, cle, valeur, chemin), "the write succeeds");
    verifie(lit_profil(section, cle, QStringLiteral("absent"), 256, chemin) == valeur,
            "the key reads back as written");
    verifie(lit_profil(section, cle, QStringLiteral("absent"), taille, chemin) == valeur.left(taille - 1),
            "the key reads back cut to taille - 1");
    const bool utf8 = ancien.startsWith(bom);
    const auto code = [utf8](const QString &t) { return utf8 ? t.toUtf8() : t.toLatin1(); };
    verifie_autres_lignes(ancien, lit_tout(chemin), '[' + code(section) + "]\r\n",
                          code(cle) + '=' + code(valeur) + "\r\n", code(valeur));
}

// The TLS and proxy keys as the start-up reads them: each within its buffer, the port
// through the numeric reading, the proxies split at spaces.
void essaie_reglages_tls()
{
    const QString &chemin = chemin_fichier();
    const struct { const char *cle; int taille; } cles[] = {
        {"port_tls", 64}, {"certificat", 1024}, {"cle privee", 1024}, {"proxys de confiance", 1024}};
    for (const auto &[cle, taille] : cles) {
        const QString valeur = lit_profil(QStringLiteral("WEB"), QString::fromLatin1(cle), QStringLiteral("d"), taille, chemin);
        verifie(valeur.size() <= taille - 1, "a TLS key is cut to its buffer");
        if (std::string_view(cle) == "port_tls") {
            const std::optional<int32_t> port = arrondi_32(valeur_numerique(valeur.trimmed()));
            verifie(!port || (*port >= INT32_MIN && *port <= INT32_MAX), "the TLS port reads as a 32-bit number or none");
        } else if (std::string_view(cle) == "proxys de confiance") {
            for (const QString &p : valeur.split(u' ', Qt::SkipEmptyParts))
                verifie(!p.isEmpty() && !p.contains(u' '), "a proxy address holds no space");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *donnees, size_t taille)
{
    const QByteArray octets(reinterpret_cast<const char *>(donnees), static_cast<qsizetype>(taille));
    const QString &chemin = chemin_fichier();
    {
        QFile f(chemin);
        verifie(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(octets) == octets.size(),
                "the input is written as the file");
    }
    uchar choix[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < taille; ++i)
        choix[i] = donnees[taille - 1 - i];

    const QString texte = octets.startsWith(bom) ? QString::fromUtf8(octets.mid(3)) : QString::fromLatin1(octets);
    QStringList sections, cles;
    noms_du_fichier(texte, sections, cles);
    essaie_lectures(sections, cles, int(choix[0] % 40) - 2);
    essaie_nombre(QString::fromLatin1(octets));
    essaie_reglages_tls();

    const QString section = choisit(sections, choix[1], QStringLiteral("WEB"));
    QString cle = choisit(cles, choix[2], QStringLiteral("port_ecoute"));
    if (cle.startsWith(u'[') && cle.contains(u']'))
        cle = QStringLiteral("source");
    essaie_ecriture(octets, section, cle, valeur_sure(octets, choix[3]), 1 + choix[0] % 40);
    return 0;
}
