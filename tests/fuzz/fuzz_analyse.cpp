// Fuzz target for the request parser and the field-wise reading: hostile bytes must never
// crash them, and every result must equal a plain forward scan of the same rules.
#include "http/analyse.h"
#include "http/champs.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void verifie(bool condition, const char *quoi)
{
    // abort makes the fuzzer treat a broken rule as a crash and keep the input; the message is
    // printed first so that the report names the rule.
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", quoi);
        std::abort();
    }
}

// Positions below count from 1, as in the rules; helpers translate.
QString de_a(const QString &s, qsizetype a, qsizetype b)
{
    // Both ends are included: de_a("abcd", 2, 3) is "bc". The test for b < a is needed because mid
    // reads a negative length as "up to the end", where an empty result is wanted.
    return b < a ? QString() : s.mid(a - 1, b - a + 1);
}

bool cle_en(const QString &s, qsizetype k, const QString &cle)
{
    // An empty key matches at every position, which ref_lit_champs relies on when the fuzzer draws
    // keys of length 0.
    return QStringView(s).mid(k - 1, cle.size()) == cle;
}

bool ref_decoupe(QString texte, std::array<QString, 7> &mots)
{
    // Cleared first so that a refused text leaves no words from an earlier call.
    for (QString &m : mots)
        m.clear();
    qsizetype tete = 0, queue = 0;
    while (tete < texte.size() && texte.at(tete) == u' ')
        ++tete;
    // Bounded by what the leading count left over, so a text of spaces only is not counted twice:
    // three spaces give tete 3, queue 0 and an empty text.
    while (queue < texte.size() - tete && texte.at(texte.size() - 1 - queue) == u' ')
        ++queue;
    texte = texte.mid(tete, texte.size() - tete - queue);
    const qsizetype n = texte.size();
    // The limit applies after trimming: 32766 characters are still split, 32767 are refused.
    if (n >= 32767)
        return false;
    qsizetype debut = 1, compte = 0;
    for (qsizetype j = 1; j <= n; ++j) {
        // A word is stored only when a space follows it, so the last one is dropped: "GET /a
        // HTTP/1.0" gives "GET" and "/a" only. Two spaces in a row store an empty word between
        // them.
        if (texte.at(j - 1) == u' ') {
            ++compte;
            mots[compte] = de_a(texte, debut, j - 1);
            if (compte == 6)
                break;
            debut = j + 1;
        }
    }
    return true;
}

QString ref_nom_page(const QString &cible)
{
    const QString t = cible.left(24);
    const qsizetype l = t.size();
    qsizetype b = 0;
    // The last character is not examined, so a closing slash is part of the name: "/x/" gives
    // "x/".
    for (qsizetype pos = 1; pos <= l - 1; ++pos)
        if (t.at(pos - 1) == u'/')
            b = pos;
    // The name needs at least two characters after the slash: "/ab" gives "ab", while "/a" gives
    // "t_err".
    return (b > 0 && b + 1 < l) ? de_a(t, b + 1, l) : QStringLiteral("t_err");
}

std::optional<QString> ref_page_referente(const QString &requete)
{
    const qsizetype l = requete.size();
    const QString referer = QStringLiteral("Referer");
    qsizetype p = 0;
    // The name in any letter case.
    for (qsizetype pos = 1; pos <= l - 8 && p == 0; ++pos)
        if (QStringView(requete).mid(pos - 1, referer.size()).compare(referer, Qt::CaseInsensitive) == 0)
            p = pos;
    if (p == 0)
        return std::nullopt;
    qsizetype c = 0;
    // The search stops before the last character, so a carriage return that ends the whole request
    // does not close the line.
    for (qsizetype pos = p; pos <= l - 1 && c == 0; ++pos)
        if (requete.at(pos - 1) == u'\r')
            c = pos;
    if (c == 0)
        return std::nullopt;
    const QString ligne = de_a(requete, p, c - 1);
    qsizetype s = 0;
    for (qsizetype pos = 1; pos <= ligne.size() - 1; ++pos)
        if (ligne.at(pos - 1) == u'/')
            s = pos;
    return de_a(ligne, s + 1, ligne.size());
}

ChampsFormulaire ref_lit_champs(const QString &cle_d, const QString &cle_c, const QString &r)
{
    ChampsFormulaire champs;
    const qsizetype l = r.size(), d = cle_d.size(), c = cle_c.size();
    qsizetype ds = 0, a = 0, cs = 0;
    // No break, so the last match wins. In "POST Device=lamp&Code=12&x=1" the key "Device=" stands
    // at 6, so ds is 13, the next "&" is at 17 and the device is "lamp". An empty key matches up
    // to the end, which makes ds equal to l and leaves the device empty.
    if (5 < l - d)
        for (qsizetype k = 6; k <= l - d; ++k)
            if (cle_en(r, k, cle_d))
                ds = k + d;
    if (ds != 0 && ds < l - 1) {
        for (qsizetype pos = ds; pos <= l - 1 && a == 0; ++pos)
            if (r.at(pos - 1) == u'&')
                a = pos;
        if (a != 0)
            champs.appareil = de_a(r, ds, a - 1);
    }
    // The code is searched only from the "&" that closed the device, so without that "&" both
    // fields stay empty. Here too the last match wins.
    if (a != 0 && a <= l - c)
        for (qsizetype k = a; k <= l - c; ++k)
            if (cle_en(r, k, cle_c))
                cs = k + c;
    if (cs != 0) {
        qsizetype e = 0;
        for (qsizetype pos = cs; pos <= l && e == 0; ++pos)
            if (r.at(pos - 1) == u'&')
                e = pos;
        // Unlike the device, the code may run to the end of the text when no "&" follows.
        champs.code_recu = de_a(r, cs, e != 0 ? e - 1 : l);
    }
    return champs;
}

// The reading rule as a state machine over single bytes.
QByteArray ref_champs_joints(const QByteArray &octets)
{
    // Fields are joined with nothing between them. The line "a, b" x, c d, with its first field in
    // quotes, gives a, bc d: the comma inside the quotes is kept, the x after them is dropped and
    // the space before c is skipped.
    enum { avant, simple, cite, apres_cite } etat = avant;
    QByteArray sortie;
    for (const char ch : octets) {
        const bool delimiteur = ch == ',' || ch == '\r' || ch == '\n';
        switch (etat) {
        case avant:
            if (ch == '"')
                etat = cite;
            else if (ch != ' ' && !delimiteur) {
                sortie += ch;
                etat = simple;
            }
            break;
        case simple:
            // A quote met inside an unquoted field is an ordinary character and is kept.
            if (delimiteur)
                etat = avant;
            else
                sortie += ch;
            break;
        case cite:
            // The next quote always ends the field, so a doubled quote is no escape; an unclosed
            // field takes everything up to the end, line breaks included.
            if (ch == '"')
                etat = apres_cite;
            else
                sortie += ch;
            break;
        case apres_cite:
            if (delimiteur)
                etat = avant;
            break;
        }
    }
    return sortie;
}

void essaie_mots(const QString &texte)
{
    std::array<QString, 7> mots, attendus;
    const bool accepte = decoupe_mots(texte, mots);
    verifie(accepte == ref_decoupe(texte, attendus), "decoupe_mots accepts as the rule does");
    verifie(mots[0].isEmpty(), "word 0 is empty");
    qsizetype total = 0;
    for (int i = 1; i <= 6; ++i) {
        verifie(mots[i] == attendus[i], "decoupe_mots gives the rule's words");
        verifie(!mots[i].contains(u' '), "a word holds no space");
        verifie(accepte || mots[i].isEmpty(), "a refused text leaves no word");
        total += mots[i].size();
    }
    verifie(total <= texte.size(), "at most six words, taken from the text");
}

void essaie_nom_page(const QString &cible)
{
    bool trouve = false;
    const QString nom = nom_page(cible, &trouve);
    verifie(!nom.isEmpty(), "a page name is never empty");
    // The full comparison with the reference; the two checks after it state properties that do not
    // depend on ref_nom_page.
    verifie(nom == ref_nom_page(cible), "nom_page follows the rule");
    verifie(!trouve || (nom.size() >= 2 && cible.left(24).endsWith(nom)), "a name ends the cut target");
    // Checked one way only, since a target such as "/t_err" really carries that name.
    verifie(trouve || nom == QStringLiteral("t_err"), "no name gives t_err");
}

void essaie_champs(const QString &cle_d, const QString &cle_c, const QString &requete)
{
    const ChampsFormulaire champs = lit_champs(cle_d, cle_c, requete);
    const ChampsFormulaire attendus = ref_lit_champs(cle_d, cle_c, requete);
    verifie(champs.appareil == attendus.appareil, "lit_champs finds the rule's device");
    verifie(champs.code_recu == attendus.code_recu, "lit_champs finds the rule's code");
}

// The form decoding by a plain scan: "+" a space, "%" and two hex digits their byte.
QString ref_decode(const QString &v)
{
    // The cast to char keeps only the low byte, so U+0141 would pass for "A"; the test below 128
    // rules that out.
    const auto hexa = [](QChar c) { return QByteArrayView("0123456789abcdefABCDEF").contains(char(c.unicode())) && c.unicode() < 128; };
    QString r;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == u'+')
            r += u' ';
        else if (v[i] == u'%' && i + 2 < v.size() && hexa(v[i + 1]) && hexa(v[i + 2])) {
            // "%41" becomes "A", and i skips the two digits. The output is not read again, so
            // "%2B" gives a plus sign and not a space.
            r += QChar(char16_t(v.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else
            r += v[i];
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *donnees, size_t taille)
{
    const QByteArray octets(reinterpret_cast<const char *>(donnees), static_cast<qsizetype>(taille));
    // Latin-1 maps each byte to one character, so sizes and positions in the text match those in
    // the bytes.
    const QString texte = QString::fromLatin1(octets);

    essaie_mots(texte);
    essaie_nom_page(texte);
    std::array<QString, 7> mots;
    // The second word is also tried alone, because that is what the router hands to nom_page.
    if (decoupe_mots(texte, mots))
        essaie_nom_page(mots[2]);

    const std::optional<QString> page = page_referente(texte);
    const std::optional<QString> page_attendue = ref_page_referente(texte);
    verifie(page == page_attendue, "page_referente follows the rule");
    verifie(!page || *page != QStringLiteral("domotique.htm") || texte.contains(QStringLiteral("/domotique.htm")),
            "the command page is named only after a slash");

    essaie_champs(QStringLiteral("Device="), QStringLiteral("Code="), texte);
    // Keys of any length (empty ones included) drawn from the first bytes.
    if (taille >= 2) {
        // Key lengths run from 0 to 8 and from 0 to 6; the keys are cut from the text after its
        // first two characters and the remainder serves as the request, so the keys may or may not
        // occur in it.
        const qsizetype ld = donnees[0] % 9, lc = donnees[1] % 7;
        const QString reste = texte.mid(2);
        essaie_champs(reste.left(ld), reste.mid(ld, lc), reste.mid(ld + lc));
    }

    verifie(decode_formulaire(texte) == ref_decode(texte), "decode_formulaire follows the rule");
    // There is no reference for this function; the check covers only what must hold when it
    // answers true.
    verifie(!demande_incomplete(octets) || (octets.contains("HTTP/") && octets.contains("\r\n")),
            "only a request with a complete request line is awaited");

    if (const std::optional<QString> client = adresse_transmise(texte))
        verifie(!client->isEmpty() && client->size() <= 45 && !client->contains(u' '),
                "a forwarded address is one address");

    const QByteArray joints = champs_joints(octets);
    verifie(joints.size() <= octets.size(), "the joined fields are never longer than the input");
    verifie(joints == ref_champs_joints(octets), "champs_joints follows the reading rule");
    // For libFuzzer, 0 is the normal result; failures are signalled through abort and not through
    // this value.
    return 0;
}
