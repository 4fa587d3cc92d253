// The clock and the long date and long time, in French whatever the system's locale,
// like every other text of the program. Tests replace `maintenant`, `monotone` and
// `locale`. With the clock's own locale the texts are put together from a table of
// French names rather than by QLocale; any other locale goes through QLocale.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <chrono>
#include <functional>
#include <limits>
#include <utility>

struct Horloge {
    // The system's clock in local time, the zone looked up again at each call as Qt
    // does (tzset): a TZ changed while the program runs, or with no TZ a changed
    // /etc/localtime, shows at once.
    static QDateTime maintenant_systeme();

    std::function<QDateTime()> maintenant = &maintenant_systeme;
    // The steady clock that measures lengths of time (pauses): never set back.
    std::function<std::chrono::steady_clock::time_point()> monotone = [] { return std::chrono::steady_clock::now(); };
    QLocale locale = QLocale(QLocale::French, QLocale::France);

    // "yyyy-mm" of the current moment.
    QString annee_mois() const;
    // The long date of today, read from the clock now.
    QString date_longue() const;
    // The long time of now, without a time-zone field.
    QString heure_longue() const;
    // The long date and the long time of one instant, the clock read once: an entry
    // written at midnight never pairs one day's date with the next day's time. The
    // texts of the last second asked for are kept: the entries of one second (both
    // journals, a launch and an end) format them once.
    std::pair<QString, QString> date_et_heure_longues() const;

private:
    // The local day and second (and the locale) of the texts kept, in one number.
    mutable qint64 cle_gardee = std::numeric_limits<qint64>::min();
    mutable QLocale locale_gardee;
    mutable QString date_gardee;
    mutable QString heure_gardee;
};
