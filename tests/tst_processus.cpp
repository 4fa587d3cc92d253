// The real program in a temporary folder: windowless start and what it says, dates
// in French under another locale, many idle connections, the end on SIGTERM with the
// settings file intact; settings it cannot read stop it at start-up, a last save that
// fails ends it with status 1.
#include "support/principal.h"
#include "access/code_acces.h"
#include "platform/fichiers/fichiers.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray lit(const QString &chemin)
{
    QFile f(chemin);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<illisible>");
}

// Every name of a folder, hidden ones included.
QStringList noms(const QString &dossier)
{
    return QDir(dossier).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The environment of a windowless run: no display at all.
QProcessEnvironment sans_affichage()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *nom : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(nom));
    return env;
}

// A copy of the program in `ici` with its pages, started windowless on the settings
// `reglages` (the whole file) and its output read apart.
void lance_copie(QProcess &serveur, const QTemporaryDir &ici, const QByteArray &reglages)
{
    const QString programme = ici.filePath(QStringLiteral("torvane"));
    QFile::copy(qEnvironmentVariable("TORVANE_BIN") + QStringLiteral("/torvane"), programme);
    ::chmod(QFile::encodeName(programme).constData(), 0755);
    for (const char *nom : {"t_err.htm", "debut_page1.dat", "suite_page1.dat", "fin_page.dat"})
        QFile::copy(qEnvironmentVariable("TORVANE_DATA") + u'/' + QLatin1String(nom), ici.filePath(QLatin1String(nom)));
    QDir(ici.path()).mkdir(QStringLiteral("actions"));
    QFile f(ici.filePath(QStringLiteral("actions/marque.sh")));
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\necho lance >> marque.txt\n");
    f.close();
    ::chmod(QFile::encodeName(f.fileName()).constData(), 0755);
    QFile ini(ici.filePath(QStringLiteral("torvane.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(reglages);
    ini.close();
    serveur.setProcessEnvironment(sans_affichage());
    serveur.start(programme, {});
}

// A port above the save's range that no one listens on now.
int port_haut_libre()
{
    for (int port = 64001 + (::getpid() % 1000); port < 65535; ++port) {
        const int fd = connecte_bloquant(port);
        if (fd < 0)
            return port;
        ::close(fd);
    }
    return 0;
}

} // namespace

class TestProcessus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dit_ce_qu_il_a_trouve();
    void dates_en_francais();
    void sert_malgre_dix_mille_connexions_inactives();
    void sigterm_enregistre_et_sort_a_zero();
    void reglages_illisibles_arretent_le_demarrage_data();
    void reglages_illisibles_arretent_le_demarrage();
    void port_inecoutable_arrete_le_demarrage_data();
    void port_inecoutable_arrete_le_demarrage();
    void valeurs_refusees_gardees_dans_le_fichier_data();
    void valeurs_refusees_gardees_dans_le_fichier();
    void formule_sans_effet_n_accepte_rien_data();
    void formule_sans_effet_n_accepte_rien();
    void echec_de_l_enregistrement_final_data();
    void echec_de_l_enregistrement_final();

private:
    QTemporaryDir dossier;
    QProcess serveur;
    int port = 0;
};

void TestProcessus::initTestCase()
{
    // The tmpfs mounts of the fault cases stay in a namespace of this process (and of
    // the programs it starts): none outlives it.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const QString bin = qEnvironmentVariable("TORVANE_BIN");
    QVERIFY(QFile::copy(bin + "/torvane", dossier.filePath("torvane")));
    QFile::setPermissions(dossier.filePath("torvane"), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    for (const char *nom : {"t_err.htm", "debut_page1.dat", "suite_page1.dat", "fin_page.dat"})
        QVERIFY(QFile::copy(qEnvironmentVariable("TORVANE_DATA") + "/" + nom, dossier.filePath(nom)));
    QDir(dossier.path()).mkdir("actions");
    // A command that outlives the server (run through /bin/sh: not executable).
    QFile commande(dossier.filePath("actions/a.bat"));
    QVERIFY(commande.open(QIODevice::WriteOnly));
    commande.write("sleep 4\necho fini > fini.txt\n");
    commande.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // Another locale than French: the journals are French all the same.
    env.insert("LANG", "en_US.UTF-8");
    env.insert("LC_ALL", "en_US.UTF-8");
    serveur.setProcessEnvironment(env);
    serveur.setProcessChannelMode(QProcess::SeparateChannels);
    serveur.setReadChannel(QProcess::StandardError);
    // Another test may take the port first; the program then ends at once: try another.
    bool pret = false;
    for (int essai = 0; essai < 5 && !pret; ++essai) {
        port = port_libre();
        QFile ini(dossier.filePath("torvane.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\nsource=Essai\r\n");
        ini.close();
        serveur.start(dossier.filePath("torvane"), {});
        QVERIFY(serveur.waitForStarted());
        // Started once it answers.
        for (int attente = 0; attente < 100 && !pret && serveur.state() == QProcess::Running; ++attente) {
            const int fd = connecte_bloquant(port);
            pret = fd >= 0;
            if (fd >= 0)
                ::close(fd);
            else
                QTest::qWait(50);
        }
        if (!pret && serveur.state() != QProcess::NotRunning) {
            serveur.kill();
            serveur.waitForFinished();
        }
    }
    QVERIFY(pret);
}

void TestProcessus::cleanupTestCase()
{
    if (serveur.state() != QProcess::NotRunning) {
        serveur.kill();
        serveur.waitForFinished();
    }
}

// Windowless, standard error tells the newcomer the port, where to point a browser,
// and what the commands folder holds, one fact a line.
void TestProcessus::dit_ce_qu_il_a_trouve()
{
    QByteArray sortie;
    for (int attente = 0; attente < 100 && !sortie.contains("dossier des commandes"); ++attente) {
        serveur.waitForReadyRead(50);
        sortie += serveur.readAllStandardError();
    }
    QStringList lignes = QString::fromUtf8(sortie).split(u'\n', Qt::SkipEmptyParts);
    // What the libraries may say about the locale comes first; the facts follow.
    while (!lignes.isEmpty() && !lignes.first().startsWith(QStringLiteral("port d'écoute")))
        lignes.removeFirst();
    // The word about a default formula, when it applies, follows them.
    while (!lignes.isEmpty() && !lignes.last().startsWith(QStringLiteral("dossier des commandes")))
        lignes.removeLast();
    QVERIFY2(lignes.size() >= 4, sortie.constData());
    const QString p = QString::number(port);
    QCOMPARE(lignes.first(), "port d'écoute : " + p);
    for (const QString &ligne : lignes.mid(1, lignes.size() - 3))
        QVERIFY2(ligne.startsWith(QStringLiteral("adresse sûre : aucune, "))
                     || QRegularExpression("^adresse à ouvrir : .*http://\\d+\\.\\d+\\.\\d+\\.\\d+:" + p
                                           + "/domotique\\.htm$").match(ligne).hasMatch(),
                 qPrintable(ligne));
    QCOMPARE(lignes.mid(lignes.size() - 2),
             (QStringList{"fichiers de commande : 1", "dossier des commandes : " + dossier.filePath("actions/")}));
}

void TestProcessus::dates_en_francais()
{
    const QLocale francais(QLocale::French, QLocale::France);
    const QString avant = francais.toString(QDate::currentDate(), QLocale::LongFormat);
    QVERIFY(demande_bloquante(port, "GET /absent.htm HTTP/1.0\r\n\r\n").contains("Demande refus"));
    const QString apres = francais.toString(QDate::currentDate(), QLocale::LongFormat);
    QFile log(dossier.filePath(QDate::currentDate().toString("yyyy-MM") + "_erreur.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray entree = log.readAll();
    // Latin-1 on disk, like every other text of the program ("décembre", "août").
    QVERIFY2(entree.startsWith(avant.toLatin1() + " * ") || entree.startsWith(apres.toLatin1() + " * "),
             entree.constData());
    QVERIFY(entree.contains("*****: fichier non attendu"));
}

void TestProcessus::sert_malgre_dix_mille_connexions_inactives()
{
    rlimit limite {};
    ::getrlimit(RLIMIT_NOFILE, &limite);
    limite.rlim_cur = limite.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limite);
    const int voulues = std::min<int>(10000, static_cast<int>(limite.rlim_cur) - 200);
    std::vector<int> inactives;
    for (int i = 0; i < voulues; ++i) {
        const int fd = connecte_bloquant(port);
        QVERIFY(fd >= 0);
        inactives.push_back(fd);
    }
    const QByteArray reponse = demande_bloquante(port, "GET /t_err.htm HTTP/1.0\r\n\r\n");
    QVERIFY(reponse.startsWith("HTTP/1.0 200 OK \r\n\r\n<html>"));
    for (const int fd : inactives)
        ::close(fd);
    // The server still serves once they are gone.
    QVERIFY(demande_bloquante(port, "GET /t_err.htm HTTP/1.0\r\n\r\n").startsWith("HTTP/1.0 200 OK "));
    QCOMPARE(serveur.state(), QProcess::Running);
}

// SIGTERM right after a confirmation: its launch is made and journalled, the server
// saves and ends at once, the command keeps running on its own, and its end is
// reported nowhere.
void TestProcessus::sigterm_enregistre_et_sort_a_zero()
{
    const QByteArray page = demande_bloquante(port, "GET /domotique.htm HTTP/1.0\r\n\r\n");
    const qsizetype marque = page.indexOf("<!--clef-->");
    QVERIFY(marque > 0);
    const QString code = QString::fromLatin1(page.mid(marque + 11, 6));
    QFile reglages(dossier.filePath("torvane.ini"));
    QVERIFY(reglages.open(QIODevice::ReadOnly));
    const QString formule = QString::fromLatin1(reglages.readAll()).section("formule secrete=", 1).section("\r\n", 0, 0);
    reglages.close();
    const QByteArray corps = "Device=a.bat&Code=" + QByteArray::number(evalue_formule(formule, code));
    const QByteArray confirmation = demande_bloquante(
        port, "POST /domotique.htm HTTP/1.0\r\nReferer: http://h/domotique.htm\r\nContent-Length: "
                  + QByteArray::number(corps.size()) + "\r\n\r\n" + corps);
    QVERIFY2(confirmation.contains("prise en compte"), confirmation.constData());
    const auto journal = [&] {
        QFile f(dossier.filePath("journal_" + QDate::currentDate().toString("yyyy-MM") + ".txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // At once after the confirmation: the launch it handed on is made and journalled
    // before the end.
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    // Nothing waits for the command (it runs 4 s).
    QVERIFY(serveur.waitForFinished(3000));
    QVERIFY(journal().contains(" OK  pour  commande : a.bat"));
    QVERIFY(!QFile::exists(dossier.filePath("actions/fini.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dossier.filePath("actions/fini.txt")), 10000);
    QVERIFY(!journal().contains(" fin "));
    QCOMPARE(serveur.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serveur.exitCode(), 0);
    QFile ini(dossier.filePath("torvane.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray contenu = ini.readAll();
    QVERIFY(contenu.startsWith("[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\nsource=Essai\r\n"));
    QVERIFY(contenu.contains("formule secrete="));
    QVERIFY(contenu.endsWith("\r\n"));
}

void TestProcessus::reglages_illisibles_arretent_le_demarrage_data()
{
    QTest::addColumn<QString>("cas");
    QTest::addColumn<QString>("raison");
    QTest::newRow("un dossier") << "dossier" << raison_systeme(EISDIR);
    QTest::newRow("un tube nommé") << "tube"
                                   << QStringLiteral("ce n'est pas un fichier ordinaire (tube, socket ou périphérique)");
    QTest::newRow("un lien qui ne mène nulle part") << "lien mort" << QStringLiteral("lien symbolique vers un fichier absent");
    // Mode 000; the superuser runs the program as another user, whom the mode binds.
    QTest::newRow("sans droit de lecture") << "sans droit" << raison_systeme(EACCES);
}

// A settings file that stands under its name but cannot be read: the program says so,
// naming the file and the reason, and ends with status 1 before it serves or writes
// anything; the file stays as it was.
void TestProcessus::reglages_illisibles_arretent_le_demarrage()
{
    QFETCH(QString, cas);
    QFETCH(QString, raison);
    QTemporaryDir ici;
    const QString programme = ici.filePath(QStringLiteral("torvane"));
    QVERIFY(QFile::copy(qEnvironmentVariable("TORVANE_BIN") + QStringLiteral("/torvane"), programme));
    QVERIFY(QFile::copy(qEnvironmentVariable("TORVANE_DATA") + QStringLiteral("/t_err.htm"),
                        ici.filePath(QStringLiteral("t_err.htm"))));
    QVERIFY(::chmod(QFile::encodeName(programme).constData(), 0755) == 0);
    const QString ini = ici.filePath(QStringLiteral("torvane.ini"));
    const QByteArray nom = QFile::encodeName(ini);
    const QByteArray reglages = "[WEB]\r\nport_ecoute=" + QByteArray::number(port_libre()) + "\r\nformule secrete=4*5\r\n";
    const bool autre_utilisateur = cas == QLatin1String("sans droit") && ::geteuid() == 0;
    if (cas == QLatin1String("dossier"))
        QVERIFY(QDir().mkdir(ini));
    else if (cas == QLatin1String("tube"))
        QCOMPARE(::mkfifo(nom.constData(), 0600), 0);
    else if (cas == QLatin1String("lien mort"))
        QVERIFY(QFile::link(ici.filePath(QStringLiteral("ailleurs.ini")), ini));
    else {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(reglages) == reglages.size());
        f.close();
        QCOMPARE(::chmod(nom.constData(), 0), 0);
    }
    if (autre_utilisateur)
        QCOMPARE(::chmod(QFile::encodeName(ici.path()).constData(), 0755), 0);
    const QStringList avant = noms(ici.path());

    QProcess serveur;
    serveur.setProcessEnvironment(sans_affichage());
    if (autre_utilisateur)
        serveur.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    serveur.start(programme, {});
    QVERIFY(serveur.waitForFinished(10000));
    const QString erreurs = QString::fromUtf8(serveur.readAllStandardError());
    QCOMPARE(serveur.exitStatus(), QProcess::NormalExit);
    QVERIFY2(serveur.exitCode() == 1, qPrintable(QString::number(serveur.exitCode()) + u' ' + erreurs));
    const QString message = "le fichier de réglages " + ini + " ne peut pas être lu : " + raison
                            + " ; le serveur ne démarre pas";
    QVERIFY2(erreurs.contains(message), qPrintable(erreurs));
    QVERIFY2(!erreurs.contains(QStringLiteral("port d'écoute")), qPrintable(erreurs));
    // Nothing written: no file beside it, and the settings file as it was.
    QCOMPARE(noms(ici.path()), avant);
    struct stat etat {};
    QCOMPARE(::lstat(nom.constData(), &etat), 0);
    if (cas == QLatin1String("dossier"))
        QVERIFY(S_ISDIR(etat.st_mode) && noms(ini).isEmpty());
    else if (cas == QLatin1String("tube"))
        QVERIFY(S_ISFIFO(etat.st_mode));
    else if (cas == QLatin1String("lien mort"))
        QVERIFY(S_ISLNK(etat.st_mode) && !QFileInfo::exists(ini));
    else {
        QCOMPARE(etat.st_mode & 07777, mode_t(0));
        QCOMPARE(::chmod(nom.constData(), 0600), 0);
        QCOMPARE(lit(ini), reglages);
    }
}

void TestProcessus::port_inecoutable_arrete_le_demarrage_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("past 32 bits") << QByteArray("99999999999");
    QTest::newRow("past 65535") << QByteArray("70000");
}

// A port that cannot be listened on stops the start with the check's message, the
// value and the file's name, and status 1: no listener on a port the system would
// pick, and nothing written.
void TestProcessus::port_inecoutable_arrete_le_demarrage()
{
    QFETCH(QByteArray, port);
    QTemporaryDir ici;
    const QByteArray reglages = "[WEB]\r\nport_ecoute=" + port + "\r\nformule secrete=4*5\r\nport_tls=0\r\n";
    QProcess serveur;
    lance_copie(serveur, ici, reglages);
    QVERIFY(serveur.waitForFinished(10000));
    const QString erreurs = QString::fromUtf8(serveur.readAllStandardError());
    QCOMPARE(serveur.exitStatus(), QProcess::NormalExit);
    QVERIFY2(serveur.exitCode() == 1, qPrintable(erreurs));
    QVERIFY2(erreurs.contains(QStringLiteral("le numero de port doit être compris entre 200 et 64000 : « port_ecoute=")
                              + QString::fromLatin1(port) + QStringLiteral(" » dans ")
                              + ici.filePath(QStringLiteral("torvane.ini")) + QStringLiteral(" ; le serveur ne démarre pas")),
             qPrintable(erreurs));
    QVERIFY2(!erreurs.contains(QStringLiteral("port d'écoute")), qPrintable(erreurs));
    QCOMPARE(lit(ici.filePath(QStringLiteral("torvane.ini"))), reglages);
}

void TestProcessus::valeurs_refusees_gardees_dans_le_fichier_data()
{
    QTest::addColumn<QByteArray>("formule");
    QTest::addColumn<bool>("sans_effet");  // every code gets the same answer
    QTest::newRow("an operator the check does not know") << QByteArray("2*3-1") << false;
    QTest::newRow("positions past 6") << QByteArray("9*9*9*9") << true;
}

// A formula and a port the check refuses at start-up are in effect as read, and the
// saves of the start and of the end leave the file as it was: no fallback formula, no
// port of its own.
void TestProcessus::valeurs_refusees_gardees_dans_le_fichier()
{
    QFETCH(QByteArray, formule);
    QFETCH(bool, sans_effet);
    const int port = port_haut_libre();
    QVERIFY(port > 0);
    QTemporaryDir ici;
    const QByteArray reglages = "[WEB]\r\nsource=Essai\r\nport_ecoute=" + QByteArray::number(port)
                                + "\r\nformule secrete=" + formule + "\r\nport_tls=0\r\n";
    QProcess serveur;
    lance_copie(serveur, ici, reglages);
    QByteArray page;
    for (int i = 0; i < 100 && page.isEmpty() && serveur.state() != QProcess::NotRunning; ++i) {
        const int fd = connecte_bloquant(port);
        if (fd >= 0) {
            ::close(fd);
            page = demande_bloquante(port, "GET /domotique.htm HTTP/1.0\r\n\r\n");
        } else {
            QTest::qWait(50);
        }
    }
    QVERIFY2(page.contains("<!--clef-->"), serveur.readAllStandardError().constData());
    // The formula read is the one in effect: its answer is accepted, unless it has none.
    const qsizetype marque = page.indexOf("<!--clef-->");
    const QString code = QString::fromLatin1(page.mid(marque + 11, 6));
    const QByteArray corps = "Device=marque.sh&Code=" + QByteArray::number(evalue_formule(QString::fromLatin1(formule), code));
    const QByteArray reponse = demande_bloquante(
        port, "POST /domotique.htm HTTP/1.0\r\nReferer: http://h/domotique.htm\r\nContent-Length: "
                  + QByteArray::number(corps.size()) + "\r\n\r\n" + corps);
    QCOMPARE(reponse.contains("prise en compte"), !sans_effet);
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitCode(), 0);
    QCOMPARE(lit(ici.filePath(QStringLiteral("torvane.ini"))), reglages);
}

void TestProcessus::formule_sans_effet_n_accepte_rien_data()
{
    QTest::addColumn<QByteArray>("formule");
    QTest::newRow("ends with *") << QByteArray("1+2*");
    QTest::newRow("no position") << QByteArray("7");
    QTest::newRow("operators only") << QByteArray("**");
}

// A formula that gives every code the same answer accepts nothing: neither that answer
// (0) nor any other launches, each refusal is the error page and its entry, no pause
// starts, and the start-up says why.
void TestProcessus::formule_sans_effet_n_accepte_rien()
{
    QFETCH(QByteArray, formule);
    QTemporaryDir ici;
    const int port = port_libre();
    QProcess serveur;
    lance_copie(serveur, ici, "[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\nformule secrete=" + formule
                                  + "\r\nport_tls=0\r\n");
    bool pret = false;
    for (int i = 0; i < 100 && !pret && serveur.state() != QProcess::NotRunning; ++i) {
        const int fd = connecte_bloquant(port);
        pret = fd >= 0;
        if (pret)
            ::close(fd);
        else
            QTest::qWait(50);
    }
    QVERIFY(pret);
    for (const QByteArray &reponse : {QByteArray("0"), QByteArray("0"), QByteArray("12")}) {
        QVERIFY(demande_bloquante(port, "GET /domotique.htm HTTP/1.0\r\n\r\n").contains("<!--clef-->"));
        const QByteArray corps = "Device=marque.sh&Code=" + reponse;
        QVERIFY(demande_bloquante(port, "POST /domotique.htm HTTP/1.0\r\nReferer: http://h/domotique.htm\r\n"
                                        "Content-Length: " + QByteArray::number(corps.size()) + "\r\n\r\n" + corps)
                    .contains("Demande refus"));
    }
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    const QString erreurs = QString::fromUtf8(serveur.readAllStandardError());
    QVERIFY2(erreurs.contains(QStringLiteral("donne la même réponse à tout code : aucune commande n'est acceptée")),
             qPrintable(erreurs));
    QVERIFY(!QFile::exists(ici.filePath(QStringLiteral("actions/marque.txt"))));
    QByteArray journal_erreurs;
    for (const QString &nom : QDir(ici.path()).entryList({QStringLiteral("*_erreur.txt")}))
        journal_erreurs += lit(ici.filePath(nom));
    QCOMPARE(journal_erreurs.count("formule secr\xe8te sans effet"), 3);
    QVERIFY(!journal_erreurs.contains("en pause"));
}

void TestProcessus::echec_de_l_enregistrement_final_data()
{
    QTest::addColumn<bool>("plein");       // a full disk, or else a folder turned read-only
    QTest::addColumn<bool>("second_nom");  // the settings file has a second name: saved in place
    QTest::addColumn<int>("erreur");
    QTest::newRow("dossier en lecture seule") << false << false << EROFS;
    QTest::newRow("disque plein") << true << false << ENOSPC;
    QTest::newRow("second nom, le fichier grandit sur un disque plein") << true << true << ENOSPC;
}

// SIGTERM while the program folder cannot take the last save: the program says why,
// ends with status 1, and the settings file keeps its old bytes under every name.
void TestProcessus::echec_de_l_enregistrement_final()
{
    QFETCH(bool, plein);
    QFETCH(bool, second_nom);
    QFETCH(int, erreur);
    if (::geteuid() != 0)
        QSKIP("needs root: the program folder is a tmpfs mounted by the test");
    QTemporaryDir ici;
    Montage montage(ici.path());
    // Room for the program and its files; the rest is filled when the case asks for it.
    const qint64 programme = QFileInfo(qEnvironmentVariable("TORVANE_BIN") + QStringLiteral("/torvane")).size();
    const QString refus = montage.monte(QByteArray::number(programme / (1 << 20) + 8) + 'm');
    if (!refus.isEmpty())
        QSKIP(qPrintable(refus));
    const QString ini = ici.filePath(QStringLiteral("torvane.ini"));
    const QString second = ici.filePath(QStringLiteral("second.ini"));
    if (second_nom) {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(::link(QFile::encodeName(ini).constData(), QFile::encodeName(second).constData()), 0);
    }
    QProcess serveur;
    const int port = lance_programme(serveur, ici, 1024);
    QVERIFY2(port > 0, serveur.readAllStandardError().constData());
    QByteArray avant = lit(ini);
    QVERIFY(avant.contains("\r\nrepertoire commande="));
    if (second_nom) {
        // An edit made through the other name while it runs, up to just under a page:
        // the last save puts the commands folder back, and the file must grow past
        // its first page.
        const qsizetype ligne = avant.indexOf("repertoire commande=");
        avant.remove(ligne, avant.indexOf("\r\n", ligne) + 2 - ligne);
        avant += "[notes]\r\nnote=";
        avant += QByteArray(4090 - 2 - avant.size(), 'n') + "\r\n";
        QFile f(second);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(avant) == avant.size());
        f.close();
        QCOMPARE(lit(ini), avant);
    }
    if (plein)
        QVERIFY(remplit(ici.filePath(QStringLiteral("plein.bin"))));
    else
        QVERIFY(montage.lecture_seule());
    const QStringList presents = noms(ici.path());

    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    const QString erreurs = QString::fromUtf8(serveur.readAllStandardError());
    QCOMPARE(serveur.exitStatus(), QProcess::NormalExit);
    QVERIFY2(serveur.exitCode() == 1, qPrintable(erreurs));
    const QString message = "les réglages n'ont pas pu être enregistrés dans " + ini + " : " + raison_systeme(erreur);
    QVERIFY2(erreurs.contains(message), qPrintable(erreurs));
    QCOMPARE(lit(ini), avant);
    if (second_nom) {
        QCOMPARE(lit(second), avant);
        struct stat a {}, b {};
        QVERIFY(::stat(QFile::encodeName(ini).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0);
        QCOMPARE(a.st_ino, b.st_ino);
    }
    QCOMPARE(noms(ici.path()), presents);
}

TORVANE_TEST_MAIN(TestProcessus)
#include "tst_processus.moc"
