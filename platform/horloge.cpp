// The clock's month and the locale's long date and long time.
#include "platform/horloge.h"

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

QString Horloge::annee_mois() const
{
    return maintenant().toString(QStringLiteral("yyyy-MM"));
}

namespace {

QString date_de(const QLocale &locale, const QDateTime &instant)
{
    return locale.toString(instant.date(), QLocale::LongFormat);
}

QString heure_de(const QLocale &locale, const QDateTime &instant)
{
    return locale.toString(instant.time(), format_sans_fuseau(locale.timeFormat(QLocale::LongFormat)));
}

} // namespace

QString Horloge::date_longue() const
{
    return date_de(locale, maintenant());
}

QString Horloge::heure_longue() const
{
    return heure_de(locale, maintenant());
}

std::pair<QString, QString> Horloge::date_et_heure_longues() const
{
    const QDateTime instant = maintenant();
    // The local day and time of day: a change of the system's zone shows in them.
    const QDate jour = instant.date();
    const int seconde = instant.time().msecsSinceStartOfDay() / 1000;
    if (jour != jour_garde || seconde != seconde_gardee || locale != locale_gardee) {
        date_gardee = date_de(locale, instant);
        heure_gardee = heure_de(locale, instant);
        jour_garde = jour;
        seconde_gardee = seconde;
        locale_gardee = locale;
    }
    return {date_gardee, heure_gardee};
}
