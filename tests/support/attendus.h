// What several test programs send and expect: the response header, a command
// submission, and a journal line at the bench's injected moment.
#pragma once

#include <QByteArray>

// The response header every answer starts with.
inline const QByteArray entete = "HTTP/1.0 200 OK \r\n\r\n";
// The command page's: one more line, so that the browser never keeps the page.
inline const QByteArray entete_page_commande = "HTTP/1.0 200 OK \r\nCache-Control: no-store\r\n\r\n";
// The long date and time of the bench's injected moment, as an entry starts.
inline const QByteArray date_heure = "mardi 5 mars 2024 * 14:05:09";

// A POST of the command page's form with `corps` as its body.
inline QByteArray soumission_http(const QByteArray &corps, const QByteArray &referer = "http://h:8015/domotique.htm")
{
    return "POST /domotique.htm HTTP/1.1\r\nHost: h\r\nReferer: " + referer
           + "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + corps;
}

// A text journal line; `statut` is given already right-aligned in its 20 characters.
inline QByteArray ligne_journal(const QByteArray &statut, const QByteArray &commande)
{
    return date_heure + "  :   ***  " + statut + "  pour  commande : " + commande + "\r\n";
}

// A journal without the end entries of launched commands ("fin code N", "fin signal N"),
// which come whenever the command ends.
inline QByteArray sans_fins(const QByteArray &journal)
{
    QByteArray resultat;
    for (const QByteArray &ligne : journal.split('\n')) {
        if (ligne.isEmpty() || (ligne.contains("  *** ") && (ligne.contains(" fin code ") || ligne.contains(" fin signal "))))
            continue;
        resultat += ligne + '\n';
    }
    return resultat;
}
