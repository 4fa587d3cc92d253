// The clock's month and the locale's long date and long time.
#include "platform/texte/horloge.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string_view>

namespace {

// The locale's long time format without its time-zone field "t" (one or more "t"
// outside quotes, with the brackets around it if any) and the blank that separates it
// from the rest. Quoted literal text is copied as it stands.
QString format_sans_fuseau(const QString &format)
{
    QString sortie;
    sortie.reserve(format.size());
    qsizetype protege = 0;       // the blanks before this point belong to a literal
    bool sauter_blancs = false;  // a zone field at the start: drop the blank after it
    bool entre_guillemets = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            entre_guillemets = !entre_guillemets;
            sortie += c;
            protege = sortie.size();
            sauter_blancs = false;
            continue;
        }
        if (entre_guillemets) {
            sortie += c;
            protege = sortie.size();
            continue;
        }
        if (c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            // A zone between brackets, "(t)" or "[t]", goes with its brackets.
            const QChar suivant = i + 1 < format.size() ? format.at(i + 1) : QChar();
            if (sortie.size() > protege && ((sortie.back() == u'(' && suivant == u')')
                                            || (sortie.back() == u'[' && suivant == u']'))) {
                sortie.chop(1);
                ++i;
            }
            while (sortie.size() > protege && sortie.back() == u' ')
                sortie.chop(1);
            sauter_blancs = sortie.isEmpty();
            continue;
        }
        if (sauter_blancs && c == u' ')
            continue;
        sauter_blancs = false;
        sortie += c;
    }
    return sortie;
}

} // namespace

QDateTime Horloge::maintenant_systeme()
{
    return QDateTime::currentDateTime();
}

QString Horloge::annee_mois() const
{
    return maintenant().toString(QStringLiteral("yyyy-MM"));
}

namespace {

QString date_de(const QLocale &locale, QDate jour)
{
    return locale.toString(jour, QLocale::LongFormat);
}

QString heure_de(const QLocale &locale, QTime heure)
{
    return locale.toString(heure, format_sans_fuseau(locale.timeFormat(QLocale::LongFormat)));
}

// A local instant, field by field.
struct Instant_local {
    int annee = 0;
    int mois = 0;          // 1 to 12
    int jour = 0;          // 1 to 31
    int jour_semaine = 0;  // 1 (lundi) to 7 (dimanche)
    int heure = 0;
    int minute = 0;
    int seconde = 0;
    int milli = 0;

    QDate date() const { return QDate(annee, mois, jour); }
    QTime temps() const { return QTime(heure, minute, seconde, milli); }
    // The day and the second together, the same number for the same texts; never the
    // lowest qint64, which stands for no texts kept.
    qint64 cle() const
    {
        return ((qint64(annee) * 16 + mois) * 32 + jour) * 86400 + heure * 3600 + minute * 60 + seconde;
    }
};

// The system's clock read as QDateTime::currentDateTime() reads it: the zone again
// (tzset, as Qt does before each conversion), then localtime_r. False if the system
// cannot say, or gives a leap second that QTime has no room for.
bool lire_systeme(Instant_local &i)
{
    timespec t;
    if (clock_gettime(CLOCK_REALTIME, &t) != 0)
        return false;
    tzset();
    tm local;
    if (!localtime_r(&t.tv_sec, &local) || local.tm_sec > 59)
        return false;
    i.annee = local.tm_year + 1900;
    i.mois = local.tm_mon + 1;
    i.jour = local.tm_mday;
    i.jour_semaine = local.tm_wday == 0 ? 7 : local.tm_wday;
    i.heure = local.tm_hour;
    i.minute = local.tm_min;
    i.seconde = local.tm_sec;
    i.milli = int(t.tv_nsec / 1000000);
    return true;
}

// The fields of an instant the clock gave; false if its date or time is not valid.
bool lire(const QDateTime &instant, Instant_local &i)
{
    const QDate jour = instant.date();
    const QTime heure = instant.time();
    if (!jour.isValid() || !heure.isValid())
        return false;
    jour.getDate(&i.annee, &i.mois, &i.jour);
    i.jour_semaine = jour.dayOfWeek();
    i.heure = heure.hour();
    i.minute = heure.minute();
    i.seconde = heure.second();
    i.milli = heure.msec();
    return true;
}

// The clock's own locale, whose long date "dddd d MMMM yyyy" and long time "HH:mm:ss"
// (its zone field taken out) are put together below without QLocale.
const QLocale &francais()
{
    static const QLocale locale(QLocale::French, QLocale::France);
    return locale;
}

constexpr std::u16string_view noms_jours[] = {
    u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi", u"samedi", u"dimanche",
};

constexpr std::u16string_view noms_mois[] = {
    u"janvier", u"février", u"mars", u"avril", u"mai", u"juin",
    u"juillet", u"août", u"septembre", u"octobre", u"novembre", u"décembre",
};

// The years whose "yyyy" is four digits with no sign.
bool annee_sur_quatre_chiffres(int annee)
{
    return annee >= 1 && annee <= 9999;
}

void ecrit(char16_t *&p, std::u16string_view texte)
{
    p = std::copy(texte.begin(), texte.end(), p);
}

void ecrit_chiffres(char16_t *&p, int nombre, int chiffres)
{
    for (int i = chiffres - 1; i >= 0; --i) {
        p[i] = char16_t(u'0' + nombre % 10);
        nombre /= 10;
    }
    p += chiffres;
}

QString texte_de(const char16_t *debut, const char16_t *fin)
{
    return QString(reinterpret_cast<const QChar *>(debut), fin - debut);
}

// "mardi 5 mars 2024".
QString date_francaise(const Instant_local &i)
{
    char16_t tampon[32];
    char16_t *p = tampon;
    ecrit(p, noms_jours[i.jour_semaine - 1]);
    *p++ = u' ';
    ecrit_chiffres(p, i.jour, i.jour < 10 ? 1 : 2);
    *p++ = u' ';
    ecrit(p, noms_mois[i.mois - 1]);
    *p++ = u' ';
    ecrit_chiffres(p, i.annee, 4);
    return texte_de(tampon, p);
}

// "14:05:09".
QString heure_francaise(const Instant_local &i)
{
    char16_t tampon[8];
    char16_t *p = tampon;
    ecrit_chiffres(p, i.heure, 2);
    *p++ = u':';
    ecrit_chiffres(p, i.minute, 2);
    *p++ = u':';
    ecrit_chiffres(p, i.seconde, 2);
    return texte_de(tampon, p);
}

} // namespace

QString Horloge::date_longue() const
{
    return date_et_heure_longues().first;
}

QString Horloge::heure_longue() const
{
    return date_et_heure_longues().second;
}

std::pair<QString, QString> Horloge::date_et_heure_longues() const
{
    // The local day and time of day: a change of the system's zone shows in them.
    // The system's clock is read field by field, with no QDateTime in between.
    Instant_local local;
    const auto *fonction = maintenant.target<QDateTime (*)()>();
    if (!fonction || *fonction != &maintenant_systeme || !lire_systeme(local)) {
        const QDateTime instant = maintenant();
        if (!lire(instant, local))  // no valid instant: QLocale's texts of it, nothing kept
            return {date_de(locale, instant.date()), heure_de(locale, instant.time())};
    }
    const qint64 cle = local.cle();
    if (cle != cle_gardee || locale != locale_gardee) {
        if (annee_sur_quatre_chiffres(local.annee) && locale == francais()) {
            date_gardee = date_francaise(local);
            heure_gardee = heure_francaise(local);
        } else {
            date_gardee = date_de(locale, local.date());
            heure_gardee = heure_de(locale, local.temps());
        }
        cle_gardee = cle;
        locale_gardee = locale;
    }
    return {date_gardee, heure_gardee};
}
