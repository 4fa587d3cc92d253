// The real program in a temporary folder: windowless start and what it says, dates
// in French under another locale, many idle connections, the end on SIGTERM with the
// settings file intact.
#include "support/principal.h"
#include "access/code_acces.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

class TestProcessus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dit_ce_qu_il_a_trouve();
    void dates_en_francais();
    void sert_malgre_dix_mille_connexions_inactives();
    void sigterm_enregistre_et_sort_a_zero();

private:
    QTemporaryDir dossier;
    QProcess serveur;
    int port = 0;
};

void TestProcessus::initTestCase()
{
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

// SIGTERM while a launched command runs: the server saves and ends at once, the
// command keeps running on its own, and its end is reported nowhere.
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
    QTRY_VERIFY(journal().contains(" OK  pour  commande : a.bat"));

    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    // Nothing waits for the command (it runs 4 s).
    QVERIFY(serveur.waitForFinished(3000));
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

TORVANE_TEST_MAIN(TestProcessus)
#include "tst_processus.moc"
