// Numeric value of a text, and rounding to 16 or 32 bits with halves to even.
#include "platform/texte/nombre.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

bool est_saute(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool est_chiffre(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Reads the characters of the text one by one, the skipped blanks left out.
class Lecteur {
public:
    explicit Lecteur(const QString &texte)
        : p_(reinterpret_cast<const char16_t *>(texte.constData())), fin_(p_ + texte.size())
    {
    }
    char16_t courant()
    {
        while (p_ != fin_ && est_saute(*p_))
            ++p_;
        return p_ == fin_ ? u'\0' : *p_;
    }
    void avance() { ++p_; }

private:
    const char16_t *p_;
    const char16_t *fin_;
};

// Appends the digits standing at the reader's position; returns how many.
qsizetype lit_chiffres(Lecteur &lecteur, std::string &ascii)
{
    qsizetype n = 0;
    for (char16_t c = lecteur.courant(); est_chiffre(c); c = lecteur.courant()) {
        ascii += static_cast<char>(c);
        lecteur.avance();
        ++n;
    }
    return n;
}

// The exponent: a letter E, e, D or d, an optional sign, digits. Without digits the
// letter and the sign add nothing.
void lit_exposant(Lecteur &lecteur, std::string &ascii)
{
    const char16_t lettre = lecteur.courant();
    if (lettre != u'E' && lettre != u'e' && lettre != u'D' && lettre != u'd')
        return;
    lecteur.avance();
    std::string exposant = "e";
    const char16_t signe = lecteur.courant();
    if (signe == u'+' || signe == u'-') {
        exposant += static_cast<char>(signe);
        lecteur.avance();
    }
    if (lit_chiffres(lecteur, exposant) > 0)
        ascii += exposant;
}

// strtod under the "C" locale, whatever locale the program set for itself.
double convertit(const std::string &ascii)
{
    static const locale_t locale_c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (locale_c == locale_t(nullptr))
        return std::strtod(ascii.c_str(), nullptr);
    return strtod_l(ascii.c_str(), nullptr, locale_c);
}

// The nearest whole number, halves to even, whatever rounding mode is in force.
double au_plus_pres(double v)
{
    const int ancien = std::fegetround();
    if (ancien == FE_TONEAREST)
        return std::nearbyint(v);
    std::fesetround(FE_TONEAREST);
    // The volatile accesses keep the rounding between the two mode changes.
    volatile double entree = v;
    volatile double sortie = std::nearbyint(entree);
    std::fesetround(ancien);
    return sortie;
}

template <typename Entier>
std::optional<Entier> arrondi(double v, double minimum, double maximum)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double r = au_plus_pres(v);
    if (r < minimum || r > maximum)
        return std::nullopt;
    return static_cast<Entier>(r);
}

} // namespace

double valeur_numerique(const QString &texte)
{
    Lecteur lecteur(texte);
    std::string ascii;
    const char16_t signe = lecteur.courant();
    if (signe == u'+' || signe == u'-') {
        ascii += static_cast<char>(signe);
        lecteur.avance();
    }
    qsizetype chiffres = lit_chiffres(lecteur, ascii);
    if (lecteur.courant() == u'.') {
        ascii += '.';
        lecteur.avance();
        chiffres += lit_chiffres(lecteur, ascii);
    }
    if (chiffres == 0)
        return 0.0;
    lit_exposant(lecteur, ascii);
    return convertit(ascii);
}

std::optional<int16_t> arrondi_16(double v)
{
    return arrondi<int16_t>(v, -32768.0, 32767.0);
}

std::optional<int32_t> arrondi_32(double v)
{
    return arrondi<int32_t>(v, -2147483648.0, 2147483647.0);
}
