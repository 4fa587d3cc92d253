// Field-wise reading. Before a field, spaces are skipped. A field opened by a double quote
// runs to the next double quote (commas and line ends included), or to the end of the text;
// what stands between its closing quote and the next delimiter is dropped. Any other field
// runs to the next comma, CR or LF, its blanks and quotes kept. The delimiter is consumed;
// CR LF counts as one line end. The fields are joined with nothing between them.
#include "http/champs.h"

#include "platform/fichiers/fichiers.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Finds the first comma, CR or LF from a position on. The next one of each kind is
// kept once found (memchr runs at memory speed), so a text with no comma at all is not
// searched for one again and again: the whole reading stays linear.
struct Delimiteurs {
    const char *fin;
    std::array<const char *, 3> prochain{nullptr, nullptr, nullptr};

    // The first comma, CR or LF in [p, fin), or fin.
    const char *premier(const char *p)
    {
        static constexpr std::array<char, 3> genres{',', '\r', '\n'};
        const char *resultat = fin;
        for (size_t i = 0; i < genres.size(); ++i) {
            if (prochain[i] < p) {
                const void *q = std::memchr(p, genres[i], static_cast<size_t>(fin - p));
                prochain[i] = q ? static_cast<const char *>(q) : fin;
            }
            resultat = std::min(resultat, prochain[i]);
        }
        return resultat;
    }
};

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
    // The output is written behind the reading position only, so what lies ahead of it
    // (and the delimiters found there) stays as read.
    Delimiteurs delimiteurs{fin};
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
            p = saute_delimiteur(delimiteurs.premier(fermant + 1), fin);
        } else {
            const char *bout = delimiteurs.premier(p);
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
    return lit_par_champs_a_la_suite(chemin, contenu, identite);
}

bool lit_par_champs_a_la_suite(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite)
{
    const qsizetype debut = contenu.size();
    if (!lit_fichier_a_la_suite(chemin, contenu, identite))
        return false;
    joint_a_la_suite(contenu, debut);
    return true;
}

void joint_a_la_suite(QByteArray &contenu, qsizetype debut)
{
    // The joined fields are never longer than the bytes read, so the buffer is reused.
    char *donnees = contenu.data() + debut;
    contenu.truncate(debut + joint(donnees, contenu.size() - debut, donnees));
}
