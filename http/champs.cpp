// Field-wise reading. Before a field, spaces are skipped. A field opened by a double quote
// runs to the next double quote (commas and line ends included), or to the end of the text;
// what stands between its closing quote and the next delimiter is dropped. Any other field
// runs to the next comma, CR or LF, its blanks and quotes kept. The delimiter is consumed;
// CR LF counts as one line end. The fields are joined with nothing between them.
#include "http/champs.h"

#include "platform/fichiers.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<bool, 256> table_delimiteurs()
{
    std::array<bool, 256> table{};
    table[static_cast<unsigned char>(',')] = true;
    table[static_cast<unsigned char>('\r')] = true;
    table[static_cast<unsigned char>('\n')] = true;
    return table;
}

constexpr std::array<bool, 256> delimiteurs = table_delimiteurs();

// The first comma, CR or LF in [p, fin), or fin.
const char *cherche_delimiteur(const char *p, const char *fin)
{
    while (p < fin && !delimiteurs[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// Just past the delimiter at p (CR LF taken together); fin stays fin.
const char *saute_delimiteur(const char *p, const char *fin)
{
    if (p == fin)
        return fin;
    if (*p == '\r' && p + 1 < fin && p[1] == '\n')
        return p + 2;
    return p + 1;
}

// Appends [debut, bout) at w; w never runs ahead of debut, so the same buffer may be both.
char *ajoute(char *w, const char *debut, const char *bout)
{
    const size_t n = static_cast<size_t>(bout - debut);
    if (n != 0 && w != debut)
        std::memmove(w, debut, n);
    return w + n;
}

// Writes the joined fields of [src, src + n) at dst and gives their length. dst may be src:
// the output never outgrows what has been read.
qsizetype joint(const char *src, qsizetype n, char *dst)
{
    const char *p = src;
    const char *const fin = src + n;
    char *w = dst;
    for (;;) {
        while (p < fin && *p == ' ')
            ++p;
        if (p == fin)
            break;
        if (*p == '"') {
            const char *debut = p + 1;
            const void *q = std::memchr(debut, '"', static_cast<size_t>(fin - debut));
            if (!q) {
                w = ajoute(w, debut, fin);
                break;
            }
            const char *fermant = static_cast<const char *>(q);
            w = ajoute(w, debut, fermant);
            p = saute_delimiteur(cherche_delimiteur(fermant + 1, fin), fin);
        } else {
            const char *bout = cherche_delimiteur(p, fin);
            w = ajoute(w, p, bout);
            p = saute_delimiteur(bout, fin);
        }
    }
    return w - dst;
}

} // namespace

QByteArray champs_joints(const QByteArray &octets)
{
    QByteArray resultat(octets.size(), Qt::Uninitialized);
    resultat.truncate(joint(octets.constData(), octets.size(), resultat.data()));
    return resultat;
}

bool lit_par_champs(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite)
{
    contenu.clear();
    QByteArray octets;
    if (!lit_fichier(chemin, octets, identite))
        return false;
    // The joined fields are never longer than the bytes read, so the buffer is reused.
    char *donnees = octets.data();
    octets.truncate(joint(donnees, octets.size(), donnees));
    contenu = std::move(octets);
    return true;
}
