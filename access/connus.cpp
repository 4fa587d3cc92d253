#include "access/connus.h"

#include "core/limites.h"
#include "core/serveur.h"
#include "platform/fichiers/fichiers.h"

#include <algorithm>

namespace {

qint64 maintenant(const Serveur &s)
{
    return s.horloge.maintenant().toSecsSinceEpoch();
}

void ecrit(Serveur &s)
{
    QByteArray texte;
    for (auto it = s.connus.derniere.cbegin(); it != s.connus.derniere.cend(); ++it)
        texte += it.key().toLatin1() + '\t' + QByteArray::number(it.value()) + '\n';
    remplace_fichier(s.connus.fichier, texte, 0600);
}

} // namespace

void charge_appareils_connus(Serveur &s)
{
    AppareilsConnus &c = s.connus;
    c.fichier = s.chemins.rep_appli + fichier_connus;
    c.derniere.clear();
    QByteArray texte;
    if (!lit_fichier(c.fichier, texte))
        return;
    for (const QByteArray &ligne : texte.split('\n')) {
        const qsizetype tab = ligne.indexOf('\t');
        bool ok = false;
        const qint64 quand = tab > 0 ? ligne.mid(tab + 1).trimmed().toLongLong(&ok) : 0;
        if (ok && tab < 80)
            c.derniere.insert(QString::fromLatin1(ligne.left(tab)), quand);
    }
    while (c.derniere.size() > std::max<qsizetype>(c.taille_max, 1)) {
        const auto plus_ancien = std::min_element(c.derniere.begin(), c.derniere.end());
        c.derniere.erase(plus_ancien);
    }
}

bool appareil_connu(const Serveur &s, const QString &source)
{
    const AppareilsConnus &c = s.connus;
    if (c.derniere.isEmpty())
        return false;
    const auto it = c.derniere.constFind(source);
    return it != c.derniere.cend() && maintenant(s) - *it <= c.duree.count();
}

void note_appareil_connu(Serveur &s, const QString &adresse)
{
    AppareilsConnus &c = s.connus;
    const QString source = source_entrees(adresse);
    const qint64 instant = maintenant(s);
    const auto it = c.derniere.find(source);
    if (it != c.derniere.end() && instant - *it < 86400)
        return;
    c.derniere.insert(source, instant);
    while (c.derniere.size() > std::max<qsizetype>(c.taille_max, 1)) {
        const auto plus_ancien = std::min_element(c.derniere.begin(), c.derniere.end());
        c.derniere.erase(plus_ancien);
    }
    if (!c.fichier.isEmpty())
        ecrit(s);
}
