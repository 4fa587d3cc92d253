// Private-profile files kept as raw lines: a read locates one key by the classic rules,
// a write rebuilds the file from its old bytes with one line replaced or added.
#include "platform/fichiers/profil.h"

#include "platform/fichiers/fichiers.h"
#include "platform/texte/latin1.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char bom_utf8[] = "\xEF\xBB\xBF";

// The blanks trimmed from every line and from the caller's names.
bool est_blanc(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A;
}

// One raw line: its text is octets[debut, debut + longueur), its line end runs to fin.
struct Ligne {
    qsizetype debut;
    qsizetype longueur;
    qsizetype fin;
    bool sans_fin() const { return fin == debut + longueur; }
};

struct Fichier {
    QByteArray octets;
    bool utf8 = false; // starts with a UTF-8 byte-order mark, which no line holds
    std::vector<Ligne> lignes;

    QString decode(QByteArrayView v) const
    {
        if (!utf8)
            return QString::fromLatin1(v);
        // A U+FEFF that opens a name or value is text here, not a byte-order mark.
        QStringDecoder utf8_brut(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return utf8_brut(v);
    }
    QByteArray encode(const QString &t) const { return utf8 ? t.toUtf8() : vers_octets(t); }
};

// Lines end at CR, LF or CR LF; a last line without an end is a line too.
void decoupe(Fichier &f)
{
    const char *p = f.octets.constData();
    const qsizetype n = f.octets.size();
    qsizetype i = f.utf8 ? 3 : 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n && p[j] != '\r' && p[j] != '\n')
            ++j;
        qsizetype fin = j;
        if (fin < n)
            fin += (p[fin] == '\r' && fin + 1 < n && p[fin + 1] == '\n') ? 2 : 1;
        f.lignes.push_back({i, j - i, fin});
        i = fin;
    }
}

QByteArrayView rogne_debut(QByteArrayView v)
{
    while (!v.isEmpty() && est_blanc(static_cast<uchar>(v[0])))
        v = v.sliced(1);
    return v;
}

QByteArrayView rogne(QByteArrayView v)
{
    v = rogne_debut(v);
    while (!v.isEmpty() && est_blanc(static_cast<uchar>(v[v.size() - 1])))
        v.chop(1);
    return v;
}

QString rogne(const QString &t)
{
    qsizetype debut = 0;
    qsizetype fin = t.size();
    while (debut < fin && est_blanc(t.at(debut).unicode()))
        ++debut;
    while (fin > debut && est_blanc(t.at(fin - 1).unicode()))
        --fin;
    return t.mid(debut, fin - debut);
}

// Case folding: ASCII and Latin-1 letters by table, the rest by Unicode.
char32_t plie(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    if (c < 0x100)
        return c;
    return QChar::toCaseFolded(char32_t(c));
}

bool memes_noms(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (plie(a[i].unicode()) != plie(b[i].unicode()))
            return false;
    }
    return true;
}

qsizetype position(QByteArrayView v, char c, bool derniere)
{
    qsizetype trouve = -1;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == c) {
            trouve = i;
            if (!derniere)
                break;
        }
    }
    return trouve;
}

// What one line is: blank, a section header, an entry "name=value", or anything else.
struct Lecture {
    enum Genre { vide, section, entree, autre } genre = vide;
    QByteArrayView nom;
    QByteArrayView valeur;
};

Lecture analyse(const Fichier &f, const Ligne &ligne)
{
    const QByteArrayView t = rogne(QByteArrayView(f.octets).sliced(ligne.debut, ligne.longueur));
    Lecture l;
    if (t.isEmpty())
        return l;
    if (t[0] == '[') {
        const qsizetype fermant = position(t, ']', true);
        if (fermant > 0) {
            l.genre = Lecture::section;
            l.nom = rogne(t.sliced(1, fermant - 1));
            return l;
        }
    }
    const qsizetype egal = position(t, '=', false);
    if (egal < 0) {
        l.genre = Lecture::autre;
        return l;
    }
    l.genre = Lecture::entree;
    l.nom = rogne(t.first(egal));
    l.valeur = rogne_debut(t.sliced(egal + 1));
    return l;
}

// The first section of that name and the first key of that name in it; `dernier` is
// the section's last non-blank line (its header when it holds none).
struct Recherche {
    qsizetype section = -1;
    qsizetype cle = -1;
    qsizetype dernier = -1;
    QByteArrayView nom_cle;
    QByteArrayView valeur;
};

Recherche cherche(const Fichier &f, const QString &section, const QString &cle)
{
    Recherche r;
    for (qsizetype i = 0; i < qsizetype(f.lignes.size()); ++i) {
        const Lecture l = analyse(f, f.lignes[i]);
        if (l.genre == Lecture::section) {
            if (r.section >= 0)
                break;
            if (memes_noms(f.decode(l.nom), section))
                r.section = r.dernier = i;
            continue;
        }
        if (r.section < 0 || l.genre == Lecture::vide)
            continue;
        r.dernier = i;
        if (l.genre == Lecture::entree && memes_noms(f.decode(l.nom), cle)) {
            r.cle = i;
            r.nom_cle = l.nom;
            r.valeur = l.valeur;
            break;
        }
    }
    return r;
}

enum class Etat { absent, lu, illisible };

// The lines of f.octets, and whether they follow a byte-order mark.
void analyse_octets(Fichier &f)
{
    f.utf8 = f.octets.startsWith(bom_utf8);
    f.lignes.clear();
    decoupe(f);
}

Etat charge(const QString &chemin, Fichier &f, QString *raison = nullptr)
{
    if (!QFileInfo::exists(chemin))
        return Etat::absent;
    // Read without blocking: a pipe or device under the name is not a settings file.
    if (!lit_fichier_avec_raison(chemin, f.octets, raison))
        return Etat::illisible;
    analyse_octets(f);
    return Etat::lu;
}

// The value as a C string would show it (up to a NUL byte), without an outer pair of
// matching quotes.
QString valeur_lue(const Fichier &f, QByteArrayView v)
{
    const qsizetype nul = position(v, '\0', false);
    if (nul >= 0)
        v = v.first(nul);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v[v.size() - 1] == v[0])
        v = v.sliced(1, v.size() - 2);
    return f.decode(v);
}

// At most taille - 1 characters, never half of a surrogate pair; nothing for taille <= 0.
QString coupe(QString t, int taille)
{
    if (taille <= 0)
        return QString();
    if (t.size() > taille - 1) {
        t.truncate(taille - 1);
        if (!t.isEmpty() && t.back().isHighSurrogate())
            t.chop(1);
    }
    return t;
}

// The new content: the matched line replaced, or a line inserted in the section, or
// the section appended.
QByteArray contenu_modifie(const Fichier &f, const QString &section, const QString &cle,
                           const QString &valeur)
{
    const Recherche r = cherche(f, section, cle);
    const QByteArrayView tout(f.octets);
    QByteArray sortie;
    sortie.reserve(f.octets.size() + section.size() + cle.size() + valeur.size() + 8);
    if (r.cle >= 0) {
        const Ligne &l = f.lignes[r.cle];
        sortie.append(tout.first(l.debut)).append(r.nom_cle).append('=');
        sortie.append(f.encode(valeur)).append(tout.sliced(l.debut + l.longueur));
        return sortie;
    }
    const QByteArray entree = f.encode(cle) + '=' + f.encode(valeur) + "\r\n";
    if (r.section >= 0) {
        const Ligne &l = f.lignes[r.dernier];
        sortie.append(tout.first(l.fin));
        if (l.sans_fin())
            sortie.append("\r\n");
        sortie.append(entree).append(tout.sliced(l.fin));
        return sortie;
    }
    sortie.append(f.octets);
    if (!f.lignes.empty() && f.lignes.back().sans_fin())
        sortie.append("\r\n");
    sortie.append('[').append(f.encode(section)).append("]\r\n").append(entree);
    return sortie;
}

// A fresh hidden file beside the target, readable by its owner only: a profile file
// may hold secrets (a file that existed gets its old mode back before the rename). A
// crash can leave it behind, a copy of those secrets; its name holds "..", which no
// request for a file of the folder may name, so such a copy is never served.
int ouvre_temporaire(const QByteArray &dossier, const QByteArray &nom, QByteArray &chemin)
{
    static std::atomic<unsigned> compteur{0};
    for (int essai = 0; essai < 64; ++essai) {
        chemin = dossier + "/." + nom.left(200) + ".." + QByteArray::number(::getpid()) + '.'
                 + QByteArray::number(compteur++) + ".tmp";
        const int fd = ::open(chemin.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void synchronise_dossier(const QByteArray &dossier)
{
    const int fd = ::open(dossier.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

const QString pas_ordinaire = QStringLiteral("ce n'est pas un fichier ordinaire");

// A refused write: *raison, when asked for, says why; always false.
bool refuse(QString *raison, const QString &pourquoi)
{
    if (raison)
        *raison = pourquoi;
    return false;
}

// One step of a write: *erreur keeps the errno of the first step that failed.
bool reussit(bool ok, int *erreur)
{
    if (!ok && *erreur == 0)
        *erreur = errno != 0 ? errno : EIO;
    return ok;
}

bool ecrit_entier(int fd, const QByteArray &octets, int *erreur)
{
    errno = 0;
    return reussit(ecrit_tout(fd, octets), erreur);
}

// A file with several names (hard links) is rewritten in place rather than replaced:
// a rename would leave its other names on the old copy, secrets included, as a file of
// its own that nothing keeps up to date. In place, every name stays the one live file.
// A save in place reserves its room first: a file that grows gets its blocks before a
// byte of it changes, so that a full disk refuses the save and leaves the file as it
// was, never cut short. Then the new bytes go over the old from the start, the file is
// cut to their length and flushed; a write that fails even so (a file system that
// copies on write needs room for an overwrite too) puts the old bytes back.
bool ecrit_en_place(const QByteArray &cible, const struct stat &ancien, const QByteArray &octets,
                    const QByteArray &anciens, QString *raison)
{
    // Read and write: the reservation may have to read what it keeps (a file system
    // without its own, where the C library writes a byte a block).
    const int fd = ::open(cible.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return refuse(raison, raison_systeme(errno));
    int erreur = 0;
    QString pourquoi;
    struct stat info {};
    bool ok = reussit(::fstat(fd, &info) == 0, &erreur);
    if (ok && (!S_ISREG(info.st_mode) || info.st_dev != ancien.st_dev || info.st_ino != ancien.st_ino)) {
        pourquoi = QStringLiteral("le fichier a été remplacé pendant l'enregistrement");
        ok = false;
    }
    const auto avant = static_cast<off_t>(info.st_size);
    const auto apres = static_cast<off_t>(octets.size());
    if (ok && apres > avant) {
        erreur = ::posix_fallocate(fd, 0, apres);
        ok = erreur == 0;
        // What a reservation cut short may have added is taken back (the C library's
        // own writes a byte a block); a file left as it was is not touched at all.
        struct stat apres_echec {};
        if (!ok && ::fstat(fd, &apres_echec) == 0 && apres_echec.st_size != avant && ::ftruncate(fd, avant) != 0) {
        }
    }
    if (ok) {
        ok = ecrit_entier(fd, octets, &erreur) && reussit(::ftruncate(fd, apres) == 0, &erreur)
             && reussit(::fsync(fd) == 0, &erreur);
        if (!ok && (::lseek(fd, 0, SEEK_SET) != 0 || !ecrit_tout(fd, anciens)
                    || ::ftruncate(fd, static_cast<off_t>(anciens.size())) != 0 || ::fsync(fd) != 0)) {
            // The old bytes could not all be put back: the write is refused all the same.
        }
    }
    ok = reussit(::close(fd) == 0, &erreur) && ok;
    return ok || refuse(raison, pourquoi.isEmpty() ? raison_systeme(erreur) : pourquoi);
}

// Writes a temporary file in the same folder, flushes it to disk and renames it over
// the target, which keeps its owner and permissions. The old file is left whole on
// any failure; a file the user may not write is refused, as an in-place write would be.
// A target with several names is written in place (ecrit_en_place), `anciens` being
// the bytes it held. False, *raison (when given) saying why, when it is not written.
bool ecrit_atomique(const QString &chemin, const QByteArray &octets, const QByteArray &anciens, QString *raison)
{
    QByteArray cible = QFile::encodeName(chemin);
    struct stat ancien {};
    const bool existe = ::stat(cible.constData(), &ancien) == 0;
    if (existe) {
        if (!S_ISREG(ancien.st_mode))
            return refuse(raison, pas_ordinaire);
        if (::access(cible.constData(), W_OK) != 0)
            return refuse(raison, raison_systeme(errno));
        if (char *reel = ::realpath(cible.constData(), nullptr)) {
            cible = reel;
            std::free(reel);
        }
        if (ancien.st_nlink > 1)
            return ecrit_en_place(cible, ancien, octets, anciens, raison);
    }
    const qsizetype barre = cible.lastIndexOf('/');
    const QByteArray dossier = barre < 0 ? QByteArray(".") : cible.left(barre > 0 ? barre : 1);
    QByteArray temporaire;
    const int fd = ouvre_temporaire(dossier, cible.mid(barre + 1), temporaire);
    if (fd < 0)
        return refuse(raison, raison_systeme(errno));
    int erreur = 0;
    bool ok = ecrit_entier(fd, octets, &erreur);
    if (ok && existe) {
        if (ancien.st_uid != ::geteuid() || ancien.st_gid != ::getegid()) {
            if (::fchown(fd, ancien.st_uid, ancien.st_gid) != 0) {
                // Not allowed for another owner: the file then becomes ours.
            }
        }
        ok = reussit(::fchmod(fd, ancien.st_mode & 07777) == 0, &erreur);
    }
    ok = ok && reussit(::fsync(fd) == 0, &erreur);
    ok = reussit(::close(fd) == 0, &erreur) && ok;
    ok = ok && reussit(::rename(temporaire.constData(), cible.constData()) == 0, &erreur);
    if (!ok) {
        ::unlink(temporaire.constData());
        return refuse(raison, raison_systeme(erreur));
    }
    synchronise_dossier(dossier);
    return true;
}

} // namespace

QString lit_profil(const QString &section, const QString &cle, const QString &defaut,
                   int taille, const QString &fichier)
{
    Fichier f;
    if (charge(fichier, f) == Etat::lu) {
        const Recherche r = cherche(f, rogne(section), rogne(cle));
        if (r.cle >= 0)
            return coupe(valeur_lue(f, r.valeur), taille);
    }
    QString valeur = defaut;
    while (valeur.endsWith(u' '))
        valeur.chop(1);
    return coupe(valeur, taille);
}

bool ecrit_profil(const QString &section, const QString &cle, const QString &valeur,
                  const QString &fichier, QString *raison)
{
    return ecrit_profil_cles(section, {{cle, valeur}}, fichier, raison);
}

bool ecrit_profil_cles(const QString &section, const QList<std::pair<QString, QString>> &cles,
                       const QString &fichier, QString *raison)
{
    if (cles.isEmpty())
        return true;
    Fichier f;
    if (charge(fichier, f, raison) == Etat::illisible)
        return false;
    const QByteArray anciens = f.octets;
    const QString nom_section = rogne(section);
    for (const auto &[cle, valeur] : cles) {
        // Each key meets the file as the write of the one before left it.
        f.octets = contenu_modifie(f, nom_section, rogne(cle), valeur);
        analyse_octets(f);
    }
    return ecrit_atomique(fichier, f.octets, anciens, raison);
}

QString profil_illisible(const QString &fichier)
{
    if (nom_absent(fichier))
        return {};
    QByteArray octets;
    QString raison;
    if (lit_fichier_avec_raison(fichier, octets, &raison))
        return {};
    const QFileInfo info(fichier);
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("lien symbolique vers un fichier absent");
    return raison;
}
