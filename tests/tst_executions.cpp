// The runs of the real program, in a temporary folder with its own scripts: the
// confirmation sent once the start is known (the orange page when the exec refuses the
// file), the sentence about a run of the same command still running, the time limit
// and the group it stops, each run's output in sorties/ (bounded on disk, shown by its
// page, kept after the server's end, or not written at all), the page of runs, and the
// folder that keeps the last 200 files.
#include "support/principal.h"
#include "access/code_acces.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;

// The formula of every program here: the answer to a code is simple to compute.
const QByteArray formule = "1*2+3";

// A text of the program's pages and journals, as they are written: Latin-1.
QByteArray l1(const QString &texte)
{
    return texte.toLatin1();
}

// A journal's line for `commande` from its status on: the status right-aligned in 20
// characters between spaces, as every status of the journals.
QByteArray entree(const QByteArray &statut, const QByteArray &commande)
{
    return ' ' + statut.rightJustified(20, ' ') + "  pour  commande : " + commande;
}

// Pumps the loop until `condition` holds or `ms` pass; returns the condition.
bool attends(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer limite(ms);
    while (!condition()) {
        if (limite.hasExpired())
            return condition();
        QTest::qWait(20);
    }
    return true;
}

// One request on a fresh loopback connection, the answer read until the server closes
// (or 5 s of silence).
QByteArray echange(int port, const QByteArray &texte)
{
    const int fd = connecte_bloquant(port);
    if (fd < 0)
        return {};
    ::send(fd, texte.constData(), static_cast<size_t>(texte.size()), MSG_NOSIGNAL);
    QByteArray recu;
    char tampon[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        if (n <= 0)
            break;
        recu.append(tampon, n);
    }
    ::close(fd);
    return recu;
}

// The run number of a confirmation's link, 0 when it has none.
int numero_de(const QByteArray &confirmation)
{
    const QByteArray lien = "<a href=\"etat.htm?n=";
    const qsizetype i = confirmation.indexOf(lien);
    if (i < 0)
        return 0;
    const qsizetype debut = i + lien.size();
    const qsizetype fin = confirmation.indexOf('"', debut);
    if (fin < 0 || !confirmation.mid(fin).startsWith(l1(QStringLiteral("\">Suivre l'exécution</a>"))))
        return 0;
    return confirmation.mid(debut, fin - debut).toInt();
}

// An end of a run as the text journal writes it.
struct Fin {
    QString statut;  // "fin code 0", "fin signal 15"
    double secondes = 0;
    bool depassee = false;
};

QList<Fin> fins(const QByteArray &journal, const QString &commande)
{
    static const QRegularExpression ligne(
        QStringLiteral(" +(fin (?:code|signal) -?\\d+)  pour  commande : (\\S+) en (\\d+\\.\\d) s"
                       "( \\(durée maximale dépassée\\))?\r\n"));
    QList<Fin> liste;
    const QString texte = QString::fromLatin1(journal);
    for (auto it = ligne.globalMatch(texte); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(2) == commande)
            liste.append({m.captured(1), m.captured(3).toDouble(), m.hasCaptured(4)});
    }
    return liste;
}

// The processes of group `groupe` that still run (zombies left out: the system reaps
// them when it will).
QList<int> vivants_du_groupe(pid_t groupe)
{
    QList<int> vivants;
    for (const QString &nom : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool nombre = false;
        const int pid = nom.toInt(&nombre);
        if (!nombre)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray texte = f.readAll();
        // After the name in parentheses: state, parent, group.
        const QList<QByteArray> champs = texte.mid(texte.lastIndexOf(')') + 2).split(' ');
        if (champs.size() > 2 && champs[2].toInt() == groupe && champs[0] != "Z" && champs[0] != "X")
            vivants.append(pid);
    }
    return vivants;
}

bool groupe_disparu(pid_t groupe)
{
    return ::kill(-groupe, 0) != 0 && errno == ESRCH;
}

// A command file of the catalogue: its name in actions/, its bytes, its mode.
struct Script {
    QByteArray nom;
    QByteArray texte;
    bool executable = true;
};

// The program built beside the tests, copied into a fresh temporary folder with the
// page templates, the error page and the given scripts, started windowless on a free
// loopback port with the given lines in its settings section. When it goes, the
// server and whatever still runs in the folder are ended.
class Programme {
public:
    QTemporaryDir dossier;
    QTemporaryDir traces;  // the server's standard output and error, outside its folder
    QProcess serveur;
    int port = 0;

    ~Programme()
    {
        if (serveur.state() != QProcess::NotRunning) {
            serveur.kill();
            serveur.waitForFinished();
        }
        termine_les_restes();
    }

    QString chemin(const QString &nom) const { return dossier.filePath(nom); }

    QByteArray lit(const QString &nom) const
    {
        QFile f(chemin(nom));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QByteArray sortie_serveur() const
    {
        QFile f(traces.filePath(QStringLiteral("serveur.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // True once it answers; `ini` is the settings section's extra lines (CR LF ended).
    bool demarre(const QByteArray &ini, const QList<Script> &scripts)
    {
        const QString programme = chemin(QStringLiteral("torvane"));
        if (!QFile::copy(qEnvironmentVariable("TORVANE_BIN") + QStringLiteral("/torvane"), programme))
            return false;
        QFile::setPermissions(programme, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
        for (const char *nom : {"t_err.htm", "debut_page1.dat", "suite_page1.dat", "fin_page.dat"})
            if (!QFile::copy(qEnvironmentVariable("TORVANE_DATA") + u'/' + QLatin1String(nom),
                             chemin(QLatin1String(nom))))
                return false;
        QDir(dossier.path()).mkdir(QStringLiteral("actions"));
        // Written and closed before the start: the catalogue is read then, and a file
        // still open for writing cannot be run.
        for (const Script &s : scripts) {
            QFile f(chemin(QStringLiteral("actions/") + QString::fromLatin1(s.nom)));
            if (!f.open(QIODevice::WriteOnly) || f.write(s.texte) != s.texte.size())
                return false;
            f.close();
            if (::chmod(QFile::encodeName(f.fileName()).constData(), s.executable ? 0755 : 0644) != 0)
                return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *nom : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(nom));
        serveur.setProcessEnvironment(env);
        serveur.setProcessChannelMode(QProcess::MergedChannels);
        serveur.setStandardOutputFile(traces.filePath(QStringLiteral("serveur.txt")), QIODevice::Append);
        // Another test may take the port first; the program then ends at once: try another.
        for (int essai = 0; essai < 5; ++essai) {
            port = port_libre();
            QFile f(chemin(QStringLiteral("torvane.ini")));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            f.write("[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\nformule secrete=" + formule + "\r\n"
                    + ini);
            f.close();
            serveur.start(programme, {});
            if (!serveur.waitForStarted())
                return false;
            const auto repond = [&] {
                return echange(port, "GET /t_err.htm HTTP/1.0\r\n\r\n").startsWith("HTTP/1.0 200 OK ");
            };
            if (attends([&] { return serveur.state() != QProcess::Running || repond(); }, 5000)
                && serveur.state() == QProcess::Running)
                return true;
            serveur.kill();
            serveur.waitForFinished();
        }
        return false;
    }

    QByteArray demande(const QByteArray &nom)
    {
        return echange(port, "GET /" + nom + " HTTP/1.0\r\n\r\n");
    }

    // A page of commands, then the right answer to its code for `commande`: the answer
    // to the submission (empty when the page had no code).
    QByteArray soumet(const QByteArray &commande)
    {
        const QByteArray page = demande("domotique.htm");
        const qsizetype marque = page.indexOf("<!--clef-->");
        if (marque < 0)
            return {};
        const QString code = QString::fromLatin1(page.mid(marque + 11, 6));
        const QByteArray corps = "Device=" + commande + "&Code="
                                 + QByteArray::number(evalue_formule(QString::fromLatin1(formule), code));
        return echange(port, "POST /domotique.htm HTTP/1.0\r\nReferer: http://h/domotique.htm\r\nContent-Length: "
                                 + QByteArray::number(corps.size()) + "\r\n\r\n" + corps);
    }

    // Every file of the folder whose name matches `filtre`, one after the other.
    QByteArray lit_tous(const QString &filtre) const
    {
        QByteArray tout;
        for (const QString &nom : QDir(dossier.path()).entryList({filtre}, QDir::Files, QDir::Name))
            tout += lit(nom);
        return tout;
    }
    QByteArray journal() const { return lit_tous(QStringLiteral("journal_*.txt")); }
    QByteArray journal_html() const { return lit_tous(QStringLiteral("journal_*.htm")); }
    QByteArray erreurs() const { return lit_tous(QStringLiteral("*_erreur.txt")); }

    // The numbers of the files in sorties/, in order.
    QList<int> sorties() const
    {
        QList<int> numeros;
        for (const QString &nom : QDir(chemin(QStringLiteral("sorties"))).entryList(QDir::Files | QDir::Hidden))
            numeros.append(nom.toInt());
        std::sort(numeros.begin(), numeros.end());
        return numeros;
    }

    // The ends journalled for `commande` reach `nombre` within `ms`.
    bool attends_fins(const QString &commande, qsizetype nombre, int ms = 10000) const
    {
        return attends([&] { return fins(journal(), commande).size() >= nombre; }, ms);
    }

    // SIGTERM: true once it ended with status 0.
    bool arrete()
    {
        ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
        return serveur.waitForFinished(10000) && serveur.exitStatus() == QProcess::NormalExit
               && serveur.exitCode() == 0;
    }

private:
    // What a failed or finished test left running in the folder (scripts and their
    // children, known by their working directory) is ended, before the folder goes.
    void termine_les_restes() const
    {
        const QString ici = QDir(dossier.path()).canonicalPath();
        if (ici.isEmpty())
            return;
        for (const QString &nom : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool nombre = false;
            const int pid = nom.toInt(&nombre);
            if (!nombre || pid == ::getpid())
                continue;
            const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
            if (cwd == ici || cwd.startsWith(ici + u'/'))
                ::kill(pid, SIGKILL);
        }
    }
};

// A script that waits for libre.txt beside it, then ends with code 0.
const QByteArray attend_liberation = "#!/bin/sh\nwhile [ ! -e libre.txt ]; do sleep 0.05; done\n";

} // namespace

class TestExecutions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refus_de_l_exec_data();
    void refus_de_l_exec();
    void execution_precedente_en_cours();
    void duree_maximale();
    void sorties_des_executions();
    void sorties_non_gardees();
    void page_des_executions();
    void deux_cents_fichiers_de_sorties();
};

void TestExecutions::refus_de_l_exec_data()
{
    QTest::addColumn<QByteArray>("texte");
    QTest::addColumn<bool>("ouvert_en_ecriture");
    QTest::addColumn<QString>("raison");
    QTest::addColumn<QByteArray>("statut");
    QTest::newRow("première ligne en CR LF")
        << QByteArray("#!/bin/sh\r\necho lance > marque.txt\r\n") << false
        << QStringLiteral("interpréteur introuvable : /bin/sh (la première ligne finit par un retour chariot : "
                          "fichier enregistré sous Windows ?)")
        << QByteArray("Erreur2");
    QTest::newRow("interpréteur absent")
        << QByteArray("#!/usr/bin/interpreteur-absent\necho lance > marque.txt\n") << false
        << QStringLiteral("interpréteur introuvable : /usr/bin/interpreteur-absent") << QByteArray("Erreur2");
    QTest::newRow("fichier en cours d'écriture")
        << QByteArray("#!/bin/sh\necho lance > marque.txt\n") << true
        << QStringLiteral("fichier occupé (en cours d'écriture)") << QByteArray("Erreur26");
}

// A file that passed the checks but that the exec refuses: the answer waits for the
// start and is the orange page with the reason, both journals get the launch's
// number, the error log nothing, nothing runs and no output file stays; the household
// made no mistake, so its next right answer is taken.
void TestExecutions::refus_de_l_exec()
{
    QFETCH(QByteArray, texte);
    QFETCH(bool, ouvert_en_ecriture);
    QFETCH(QString, raison);
    QFETCH(QByteArray, statut);
    Programme p;
    QVERIFY2(p.demarre({}, {{"cas.bat", texte}, {"bon.bat", "#!/bin/sh\necho bon > bon.txt\n"}}),
             p.sortie_serveur().constData());
    int ecriture = -1;
    if (ouvert_en_ecriture) {
        ecriture = ::open(QFile::encodeName(p.chemin(QStringLiteral("actions/cas.bat"))).constData(),
                          O_WRONLY | O_CLOEXEC);
        QVERIFY(ecriture >= 0);
    }
    auto fermeture = qScopeGuard([&] {
        if (ecriture >= 0)
            ::close(ecriture);
    });
    const QByteArray erreurs = p.erreurs();
    const QByteArray reponse = p.soumet("cas.bat");
    if (ecriture >= 0)
        ::close(std::exchange(ecriture, -1));
    QVERIFY2(reponse.contains(l1(QStringLiteral("La commande n'a pas pu être lancée</b> : ") + raison)),
             reponse.constData());
    QVERIFY(!reponse.contains("prise en compte"));
    QCOMPARE(numero_de(reponse), 0);
    QVERIFY2(p.journal().contains(entree(statut, "cas.bat") + "\r\n"), p.journal().constData());
    QVERIFY2(p.journal_html().contains(entree(statut, "cas.bat") + "\r\n"), p.journal_html().constData());
    QVERIFY(!p.journal().contains(entree("OK", "cas.bat")));
    QCOMPARE(p.erreurs(), erreurs);
    QCOMPARE(p.sorties(), QList<int>());

    const QByteArray suivante = p.soumet("bon.bat");
    QVERIFY2(suivante.contains(l1(QStringLiteral("a été prise en compte"))), suivante.constData());
    QVERIFY(numero_de(suivante) > 0);
    QVERIFY(attends([&] { return QFile::exists(p.chemin(QStringLiteral("actions/bon.txt"))); }, 5000));
    QVERIFY(p.journal().contains(entree("OK", "bon.bat") + "\r\n"));
    QVERIFY(p.attends_fins(QStringLiteral("bon.bat"), 1));
    QCOMPARE(p.erreurs(), erreurs);
    // Nothing of the refused file ran, then or since.
    QVERIFY(QDir(p.chemin(QStringLiteral("actions"))).entryList({QStringLiteral("marque*")}).isEmpty());
}

// A second run of a command still running starts all the same, and its confirmation
// says since when the first runs; without a time limit neither is stopped, and once
// both ended a new run is a first one again. A settings file that named neither of the
// run settings is saved without them.
void TestExecutions::execution_precedente_en_cours()
{
    Programme p;
    QVERIFY2(p.demarre({}, {{"attend.bat", attend_liberation}}), p.sortie_serveur().constData());
    const QByteArray phrase = l1(QStringLiteral("Une exécution précédente de cette commande est en cours depuis "));
    const QByteArray premiere = p.soumet("attend.bat");
    QVERIFY2(premiere.contains(l1(QStringLiteral("a été prise en compte"))), premiere.constData());
    QVERIFY(!premiere.contains(phrase));
    const int k1 = numero_de(premiere);
    QVERIFY(k1 > 0);
    // A second of running, so that the sentence has a whole second to tell.
    QTest::qWait(1200);
    const QByteArray seconde = p.soumet("attend.bat");
    QVERIFY2(seconde.contains(l1(QStringLiteral("a été prise en compte"))), seconde.constData());
    const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(phrase) + QStringLiteral("(\\d+) s\\."))
                                          .match(QString::fromLatin1(seconde));
    QVERIFY2(m.hasMatch(), seconde.constData());
    QVERIFY(m.captured(1).toInt() >= 1);
    QVERIFY(numero_de(seconde) > k1);
    QCOMPARE(p.journal().count(entree("OK", "attend.bat") + "\r\n"), 2);

    // Well past a second: no limit was set, none applies.
    QTest::qWait(1500);
    QVERIFY(fins(p.journal(), QStringLiteral("attend.bat")).isEmpty());
    QFile libre(p.chemin(QStringLiteral("actions/libre.txt")));
    QVERIFY(libre.open(QIODevice::WriteOnly));
    libre.close();
    QVERIFY(p.attends_fins(QStringLiteral("attend.bat"), 2));
    for (const Fin &f : fins(p.journal(), QStringLiteral("attend.bat"))) {
        QCOMPARE(f.statut, QStringLiteral("fin code 0"));
        QVERIFY(!f.depassee);
    }
    const QByteArray troisieme = p.soumet("attend.bat");
    QVERIFY2(troisieme.contains(l1(QStringLiteral("a été prise en compte"))), troisieme.constData());
    QVERIFY(!troisieme.contains(phrase));
    QVERIFY(p.attends_fins(QStringLiteral("attend.bat"), 3));

    QVERIFY2(p.arrete(), p.sortie_serveur().constData());
    const QByteArray ini = p.lit(QStringLiteral("torvane.ini"));
    QVERIFY2(ini.contains("formule secrete=" + formule + "\r\n"), ini.constData());
    QVERIFY2(!ini.contains("duree maximale") && !ini.contains("sorties"), ini.constData());
}

// duree maximale=1: a run past its second gets SIGTERM, and what of its group is left
// 5 s later SIGKILL; both ends say the limit was passed, and nothing of the group
// outlives them. The setting is saved as written.
void TestExecutions::duree_maximale()
{
    Programme p;
    // Each writes its number, its group's too: each run has a session of its own.
    const QList<Script> scripts{
        {"piege.bat", "#!/bin/sh\necho $$ > piege.pid\n"
                      "trap 'echo nettoye > nettoye.txt; trap - TERM; kill -TERM $$' TERM\nsleep 20 &\nwait\n"},
        {"tetu.bat", "#!/bin/sh\necho $$ > tetu.pid\ntrap '' TERM\nsleep 20\n"},
    };
    QVERIFY2(p.demarre("duree maximale=1\r\n", scripts), p.sortie_serveur().constData());
    for (const QByteArray nom : {"piege.bat", "tetu.bat"}) {
        const QByteArray reponse = p.soumet(nom);
        QVERIFY2(reponse.contains(l1(QStringLiteral("a été prise en compte"))), reponse.constData());
    }
    const auto groupe = [&](const QString &nom) {
        pid_t pid = 0;
        attends([&] { return (pid = p.lit(QStringLiteral("actions/") + nom).trimmed().toInt()) > 0; }, 5000);
        return pid;
    };
    const pid_t piege = groupe(QStringLiteral("piege.pid"));
    const pid_t tetu = groupe(QStringLiteral("tetu.pid"));
    QVERIFY(piege > 0 && tetu > 0);
    // Its group runs: it has five seconds more after the limit's SIGTERM.
    QVERIFY(!vivants_du_groupe(tetu).isEmpty());

    struct Attendu {
        QString commande;
        pid_t groupe;
        QString statut;
        double au_moins;  // the limit, then the limit and the delay before SIGKILL
    };
    for (const Attendu &a : {Attendu{QStringLiteral("piege.bat"), piege, QStringLiteral("fin signal 15"), 1.0},
                             Attendu{QStringLiteral("tetu.bat"), tetu, QStringLiteral("fin signal 9"), 6.0}}) {
        QVERIFY2(p.attends_fins(a.commande, 1, 20000), p.journal().constData());
        const Fin f = fins(p.journal(), a.commande).constFirst();
        QCOMPARE(f.statut, a.statut);
        QVERIFY(f.depassee);
        // Stopped, not ended by its own sleep.
        QVERIFY2(f.secondes >= a.au_moins && f.secondes < 20, qPrintable(QString::number(f.secondes)));
        QVERIFY2(attends([&] { return vivants_du_groupe(a.groupe).isEmpty(); }, 3000),
                 qPrintable(a.commande));
        // The zombies of the group's children are the system's to reap.
        QVERIFY2(attends([&] { return groupe_disparu(a.groupe); }, 10000), qPrintable(a.commande));
    }
    QVERIFY(p.lit(QStringLiteral("actions/nettoye.txt")).startsWith("nettoye"));

    QVERIFY2(p.arrete(), p.sortie_serveur().constData());
    const QByteArray ini = p.lit(QStringLiteral("torvane.ini"));
    QVERIFY2(ini.contains("\r\nduree maximale=1\r\n"), ini.constData());
    QVERIFY2(!ini.contains("sorties"), ini.constData());
}

// Each run's stdout and stderr in sorties/K; a run that prints 100 MB keeps its file's
// length but not its disk, and its page shows the last 64 KiB; a run still printing
// when the server ends goes on to its end, its output whole.
void TestExecutions::sorties_des_executions()
{
    Programme p;
    const QList<Script> scripts{
        {"ecrit.bat", "#!/bin/sh\necho dehors\necho dedans >&2\n"},
        {"cent.bat", "#!/bin/sh\nhead -c 100000000 /dev/zero | tr '\\0' 'x'\n"},
        {"bavard.bat", "#!/bin/sh\ni=0\nwhile [ $i -lt 50 ]; do\n  echo ligne $i\n  head -c 100000 /dev/zero\n"
                       "  sleep 0.1\n  i=$((i+1))\ndone\necho fini > bavard.txt\n"},
    };
    QVERIFY2(p.demarre({}, scripts), p.sortie_serveur().constData());

    const int ecrit = numero_de(p.soumet("ecrit.bat"));
    QVERIFY(ecrit > 0);
    QVERIFY(p.attends_fins(QStringLiteral("ecrit.bat"), 1));
    QCOMPARE(p.lit(QStringLiteral("sorties/%1").arg(ecrit)), QByteArray("dehors\ndedans\n"));
    QVERIFY(p.demande("etat.htm?n=" + QByteArray::number(ecrit)).contains("<pre>dehors\ndedans\n</pre>"));

    const int cent = numero_de(p.soumet("cent.bat"));
    QVERIFY(cent > 0);
    QVERIFY(p.attends_fins(QStringLiteral("cent.bat"), 1, 60000));
    QCOMPARE(fins(p.journal(), QStringLiteral("cent.bat")).constFirst().statut, QStringLiteral("fin code 0"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(p.chemin(QStringLiteral("sorties/%1").arg(cent))).constData(), &info), 0);
    QCOMPARE(static_cast<long long>(info.st_size), 100000000LL);
    QVERIFY2(static_cast<long long>(info.st_blocks) * 512 <= 3 << 19,
             qPrintable(QString::number(static_cast<long long>(info.st_blocks) * 512)));
    const QByteArray page = p.demande("etat.htm?n=" + QByteArray::number(cent));
    QVERIFY(page.contains(l1(QStringLiteral("%1 octets plus anciens ne sont pas montrés").arg(100000000 - 65536))));
    QVERIFY(page.contains("<pre>" + QByteArray(65536, 'x') + "</pre>"));

    const int bavard = numero_de(p.soumet("bavard.bat"));
    QVERIFY(bavard > 0);
    const QString fichier = p.chemin(QStringLiteral("sorties/%1").arg(bavard));
    QVERIFY(attends([&] { return QFileInfo(fichier).size() > 0; }, 5000));
    QVERIFY2(p.arrete(), p.sortie_serveur().constData());
    QVERIFY(!QFile::exists(p.chemin(QStringLiteral("actions/bavard.txt"))));
    QVERIFY(attends([&] { return QFile::exists(p.chemin(QStringLiteral("actions/bavard.txt"))); }, 20000));
    // 50 lines "ligne i" and 50 times 100000 bytes: nothing lost once no server watched.
    QCOMPARE(QFileInfo(fichier).size(), 50 * 100000 + 10 * 8 + 40 * 9);
}

// sorties=0: a run's output goes nowhere, its page says so, the setting is saved.
void TestExecutions::sorties_non_gardees()
{
    Programme p;
    QVERIFY2(p.demarre("sorties=0\r\n", {{"ecrit.bat", "#!/bin/sh\necho dehors\necho dedans >&2\n"}}),
             p.sortie_serveur().constData());
    const int k = numero_de(p.soumet("ecrit.bat"));
    QVERIFY(k > 0);
    QVERIFY(p.attends_fins(QStringLiteral("ecrit.bat"), 1));
    QCOMPARE(p.sorties(), QList<int>());
    const QByteArray page = p.demande("etat.htm?n=" + QByteArray::number(k));
    QVERIFY2(page.contains(l1(QStringLiteral("Sa sortie n'a pas été gardée"))), page.constData());
    QVERIFY2(p.arrete(), p.sortie_serveur().constData());
    const QByteArray ini = p.lit(QStringLiteral("torvane.ini"));
    QVERIFY2(ini.contains("\r\nsorties=0\r\n"), ini.constData());
    QVERIFY2(!ini.contains("duree maximale"), ini.constData());
}

// etat.htm: the newest run first, each as it stands; a page for a phone, in French,
// Latin-1, with the way back. A number no run has, and the output folder itself, are
// not served.
void TestExecutions::page_des_executions()
{
    Programme p;
    const QList<Script> scripts{
        {"bon.bat", "#!/bin/sh\nexit 0\n"},
        {"trois.bat", "#!/bin/sh\nexit 3\n"},
        {"attend.bat", attend_liberation},
    };
    QVERIFY2(p.demarre({}, scripts), p.sortie_serveur().constData());
    QVERIFY(numero_de(p.soumet("bon.bat")) == 1);
    QVERIFY(p.attends_fins(QStringLiteral("bon.bat"), 1));
    QVERIFY(numero_de(p.soumet("trois.bat")) == 2);
    QVERIFY(p.attends_fins(QStringLiteral("trois.bat"), 1));
    QVERIFY(numero_de(p.soumet("attend.bat")) == 3);

    const QByteArray page = p.demande("etat.htm");
    QVERIFY2(page.startsWith("HTTP/1.0 200 OK "), page.constData());
    QVERIFY(page.contains("<html lang=\"fr\">"));
    QVERIFY(page.contains("<meta charset=\"iso-8859-1\">"));
    QVERIFY(page.contains("<meta name=\"viewport\" content=\"width=device-width"));
    QVERIFY(page.contains("href=\"domotique.htm\""));
    QList<QByteArray> runs;
    for (qsizetype i = page.indexOf("<li>"); i >= 0;) {
        const qsizetype fin = page.indexOf("</li>", i);
        QVERIFY(fin > i);
        runs.append(page.mid(i, fin - i));
        i = page.indexOf("<li>", fin);
    }
    QCOMPARE(runs.size(), 3);
    QVERIFY2(runs[0].startsWith("<li><a href=\"etat.htm?n=3\">"), runs[0].constData());
    QVERIFY2(runs[1].startsWith("<li><a href=\"etat.htm?n=2\">"), runs[1].constData());
    QVERIFY2(runs[2].startsWith("<li><a href=\"etat.htm?n=1\">"), runs[2].constData());
    QVERIFY(runs[0].contains("attend.bat"));
    const QRegularExpression en_cours(QStringLiteral("en cours depuis \\d+ s"));
    QVERIFY2(en_cours.match(QString::fromLatin1(runs[0])).hasMatch(), runs[0].constData());
    QVERIFY(runs[1].contains("trois.bat"));
    QVERIFY2(runs[1].contains(l1(QStringLiteral("<span class=\"echec\">échec : code 3</span>"))), runs[1].constData());
    QVERIFY(runs[2].contains("bon.bat"));
    QVERIFY2(runs[2].contains(l1(QStringLiteral("terminée"))), runs[2].constData());
    QVERIFY(!runs[2].contains("class=\"echec\""));

    const QByteArray erreur = p.demande("t_err.htm");
    QVERIFY(erreur.startsWith("HTTP/1.0 200 OK "));
    const qsizetype avant = p.erreurs().count("fichier non attendu");
    QCOMPARE(p.demande("etat.htm?n=999999"), erreur);
    QCOMPARE(p.erreurs().count("fichier non attendu"), avant + 1);
    QVERIFY(QFile::exists(p.chemin(QStringLiteral("sorties/1"))));
    QCOMPARE(p.demande("sorties/1"), erreur);
    QCOMPARE(p.demande("sorties"), erreur);
}

// 220 runs in a row from one address: the folder keeps the files of the last 200, the
// oldest gone first.
void TestExecutions::deux_cents_fichiers_de_sorties()
{
    Programme p;
    QVERIFY2(p.demarre({}, {{"court.bat", "#!/bin/sh\necho court\n"}}), p.sortie_serveur().constData());
    for (int k = 1; k <= 220; ++k) {
        const QByteArray reponse = p.soumet("court.bat");
        QVERIFY2(numero_de(reponse) == k, reponse.constData());
    }
    QVERIFY(p.attends_fins(QStringLiteral("court.bat"), 220, 30000));
    QList<int> attendus;
    for (int k = 21; k <= 220; ++k)
        attendus.append(k);
    attends([&] { return p.sorties() == attendus; }, 5000);
    QCOMPARE(p.sorties(), attendus);
    QCOMPARE(p.lit(QStringLiteral("sorties/220")), QByteArray("court\n"));
}

TORVANE_TEST_MAIN(TestExecutions)
#include "tst_executions.moc"
