// Faults the server must live through: a program folder that turns read-only or fills
// up, peers that reset inside a handler's yield or vanish in mid-request, a process out
// of descriptors, and a kill in the middle of a settings save.
#include "support/principal.h"
#include "access/code_acces.h"
#include "core/connexions.h"
#include "core/erreurs.h"
#include "core/reglages.h"
#include "core/serveur.h"
#include "http/fichiers.h"
#include "platform/fichiers/fichiers.h"
#include "platform/fichiers/profil.h"
#include "platform/processus/enfants.h"
#include "platform/processus/lanceur.h"
#include "platform/reseau/sockets.h"
#include "support/attendus.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QtTest>

#include <netinet/in.h>

#include <poll.h>

#include <arpa/inet.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QByteArray demande_page_erreur = "GET /t_err.htm HTTP/1.1\r\n\r\n";

// One whole CR LF line of `taille` bytes.
QByteArray ligne_de(qsizetype taille, char c)
{
    return QByteArray(taille - 2, c) + "\r\n";
}

// Whether `texte` holds each of `morceaux`, in that order.
bool dans_l_ordre(const QString &texte, const QStringList &morceaux)
{
    qsizetype depuis = 0;
    for (const QString &morceau : morceaux) {
        depuis = texte.indexOf(morceau, depuis);
        if (depuis < 0)
            return false;
        depuis += morceau.size();
    }
    return true;
}

// The error logs of a program folder, whatever their month.
QByteArray journaux_d_erreurs(const QTemporaryDir &dossier)
{
    QByteArray tout;
    for (const QString &nom : QDir(dossier.path()).entryList({QStringLiteral("*_erreur.txt")}, QDir::Files)) {
        QFile f(dossier.filePath(nom));
        if (f.open(QIODevice::ReadOnly))
            tout += f.readAll();
    }
    return tout;
}

// The CPU time that process `pid` uses over a quiet period of 2 s; -1 when unknown.
double cpu_sur_deux_secondes(qint64 pid)
{
    const double avant = temps_cpu(pid);
    QTest::qSleep(2000);
    const double apres = temps_cpu(pid);
    return avant < 0 || apres < 0 ? -1 : apres - avant;
}

// The two values that the saving child writes in turn.
QString valeur_source(int laquelle)
{
    return QString(3000, laquelle == 0 ? u'a' : u'b');
}

// The saving child: writes key "source" again and again, the two values in turn, and
// says "pret" once the first save is done; it ends by itself after 30 s at most.
int enregistre_en_boucle(const QString &fichier)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QElapsedTimer chrono;
    chrono.start();
    for (int i = 0; chrono.elapsed() < 30000; ++i) {
        ecrit_profil(QStringLiteral("WEB"), QStringLiteral("source"), valeur_source(i % 2), fichier);
        if (i == 0) {
            std::fputs("pret\n", stdout);
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

class TestPannes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void dossier_en_lecture_seule_data();
    void dossier_en_lecture_seule();
    void disque_plein();
    void enregistrement_sans_ecriture_data();
    void enregistrement_sans_ecriture();
    void reinitialisation_dans_une_cession_data();
    void reinitialisation_dans_une_cession();
    void demi_requete_data();
    void demi_requete();
    void epuisement_des_descripteurs();
    void clients_muets_sous_peu_de_descripteurs();
    void demandes_a_moitie_envoyees_cedent_leur_place();
    void attentes_bornees_par_source();
    void arret_brutal_pendant_l_enregistrement();

private:
    std::unique_ptr<Banc> banc;
    std::unique_ptr<Montage> montage;

    QString monte_banc(const QByteArray &taille);
    void commande_vide();
    QString rep() const { return banc->s.chemins.rep_appli; }
    bool au_repos();
    QByteArray bonne_reponse();
    QByteArray demande_de_route(const QString &route);
    std::unique_ptr<Client> reinitialise_dans_la_cession(Client &client, int16_t slot, bool reprise);
    void restes_jamais_servis(const QStringList &restes);
};

void TestPannes::initTestCase()
{
    // Mounts made by this process stay in a namespace of its own: none outlives it,
    // whatever ends it.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

void TestPannes::cleanup()
{
    montage.reset();
    banc.reset();
}

// A bench whose program folder is a fresh tmpfs of `taille` holding the pages and one
// command that does nothing. Empty, or why it cannot be had.
QString TestPannes::monte_banc(const QByteArray &taille)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root: the program folder is a tmpfs mounted by the test");
    banc = std::make_unique<Banc>(false);
    montage = std::make_unique<Montage>(banc->dossier.path());
    const QString refus = montage->monte(taille);
    if (!refus.isEmpty())
        return refus;
    const QString donnees = qEnvironmentVariable("TORVANE_DATA");
    for (const char *nom : {"t_err.htm", "debut_page1.dat", "suite_page1.dat", "fin_page.dat"})
        QFile::copy(donnees + u'/' + QLatin1String(nom), banc->chemin(QLatin1String(nom)));
    commande_vide();
    return {};
}

void TestPannes::commande_vide()
{
    QDir(banc->dossier.path()).mkpath(QStringLiteral("actions"));
    banc->ecrit(QStringLiteral("actions/rien.bat"), "#!/bin/sh\n");
    QFile::setPermissions(banc->chemin(QStringLiteral("actions/rien.bat")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// No client slot and no delayed close left.
bool TestPannes::au_repos()
{
    return banc->attends([&] {
        return banc->s.HTTP_serveur->nombre() == 1 && fermetures_armees(banc->s) == 0 && banc->s.lanceur->en_cours() == 0;
    });
}

// Asks for the command page; the right answer to its code.
QByteArray TestPannes::bonne_reponse()
{
    requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    return QByteArray::number(evalue_formule(banc->s.reglages.formule, banc->s.acces.code_emis));
}

void TestPannes::dossier_en_lecture_seule_data()
{
    QTest::addColumn<QByteArray>("demande");     // "%code": the right answer to a fresh code
    QTest::addColumn<QByteArray>("reponse");     // what the answer holds
    QTest::addColumn<QStringList>("sur_stderr"); // entries that go to standard error, in order
    const QString fermeture = QStringLiteral("HTTP-serveur_sub  close error     1**");
    QTest::newRow("fichier absent") << QByteArray("GET /absent.htm HTTP/1.1\r\n\r\n") << QByteArray("Demande refus")
                                    << QStringList{"fichier non attendu 2   %rep" "absent.htm"};
    QTest::newRow("page du journal") << QByteArray("GET /journal.htm HTTP/1.1\r\n\r\n") << QByteArray("<br>avant</font>")
                                     << QStringList{};
    QTest::newRow("soumission refusee") << soumission_http("Device=rien.bat&Code=0") << QByteArray("Demande refus")
                                        << QStringList{"code non accepté POST /domotique.htm",
                                                       "erreur dans le traitement POST /domotique.htm"};
    // The confirmation has left when the launch's entry fails: the failed processing is
    // logged, no slot is left to close.
    QTest::newRow("soumission acceptee") << soumission_http("Device=rien.bat&Code=%code") << QByteArray("prise en compte")
                                         << QStringList{"erreur dans le traitement POST"};
}

// The folder turns read-only under a running server: what needs no write is served,
// every entry that cannot reach the error log goes to standard error, nothing is
// written anywhere, and the next request is served.
void TestPannes::dossier_en_lecture_seule()
{
    QFETCH(QByteArray, demande);
    QFETCH(QByteArray, reponse);
    QFETCH(QStringList, sur_stderr);
    const QString refus = monte_banc("1m");
    if (!refus.isEmpty())
        QSKIP(qPrintable(refus));
    QVERIFY(banc->demarre());
    banc->ecrit(QStringLiteral("journal_2024-03.txt"), "avant\r\n");
    banc->ecrit(QStringLiteral("journal_2024-03.htm"), "<br>avant</font>\r\n");
    if (demande.contains("%code"))
        demande.replace("%code", bonne_reponse());
    QVERIFY(au_repos());
    QVERIFY(montage->lecture_seule());

    SortieErreurs erreurs;
    QVERIFY(requete(*banc, demande).contains(reponse));
    QVERIFY(au_repos());
    for (QString &entree : sur_stderr)
        entree = QStringLiteral("*****: ") + entree.replace(QStringLiteral("%rep"), rep());
    QVERIFY2(dans_l_ordre(erreurs.texte(), sur_stderr), qPrintable(erreurs.texte()));
    QCOMPARE(banc->lit(QStringLiteral("journal_2024-03.txt")), QByteArray("avant\r\n"));
    QCOMPARE(banc->lit(QStringLiteral("journal_2024-03.htm")), QByteArray("<br>avant</font>\r\n"));
    QVERIFY(!QFile::exists(chemin_journal_erreurs(banc->s)));
    QVERIFY(requete(*banc, demande_page_erreur).startsWith(entete + "<html>"));
}

// A full disk: an entry that does not fit leaves nothing of itself, one that fits is
// written whole, and the server keeps serving; once there is room, entries go on.
void TestPannes::disque_plein()
{
    const QString refus = monte_banc("64k");
    if (!refus.isEmpty())
        QSKIP(qPrintable(refus));
    QVERIFY(banc->demarre());
    // tmpfs counts whole pages: the room left is what each file's last page has
    // spare. The text journal keeps less than one entry, the HTML journal and the
    // error log more than one.
    const QByteArray txt = ligne_de(4096 - 40, 't');
    const QByteArray htm = ligne_de(4096 - 400, 'h');
    const QByteArray log = ligne_de(4096 - 300, 'e');
    banc->ecrit(QStringLiteral("journal_2024-03.txt"), txt);
    banc->ecrit(QStringLiteral("journal_2024-03.htm"), htm);
    banc->ecrit(QStringLiteral("2024-03_erreur.txt"), log);
    QVERIFY(remplit(banc->chemin(QStringLiteral("plein.bin"))));

    SortieErreurs erreurs;
    const QByteArray demande = soumission_http("Device=rien.bat&Code=0");
    QVERIFY(requete(*banc, demande).contains("Demande refus"));
    QVERIFY(au_repos());
    QCOMPARE(banc->lit(QStringLiteral("journal_2024-03.txt")), txt);
    QCOMPARE(banc->lit(QStringLiteral("journal_2024-03.htm")),
             htm + "<br>" + ligne_journal("     NOK_erreur code", "rien.bat"));
    // The refusal entry fitted; the processing-error entry behind it did not.
    const QByteArray journal = banc->journal_erreurs();
    QVERIFY(journal.startsWith(log));
    const QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 2);
    QVERIFY(entrees[1].startsWith(QStringLiteral("code non accepté POST /domotique.htm")));
    QVERIFY(journal.endsWith("rien.bat  0      0\r\n"));
    QVERIFY(erreurs.texte().contains(QStringLiteral("*****: erreur dans le traitement POST /domotique.htm")));
    QVERIFY(requete(*banc, demande_page_erreur).startsWith(entete + "<html>"));

    QVERIFY(QFile::remove(banc->chemin(QStringLiteral("plein.bin"))));
    QVERIFY(requete(*banc, demande).contains("Demande refus"));
    QCOMPARE(banc->lit(QStringLiteral("journal_2024-03.txt")), txt + ligne_journal("     NOK_erreur code", "rien.bat"));
}

void TestPannes::enregistrement_sans_ecriture_data()
{
    QTest::addColumn<bool>("plein");
    QTest::addColumn<bool>("second_nom");  // a hard link: the save is made in place
    QTest::addColumn<int>("erreur");
    QTest::newRow("lecture seule") << false << false << EROFS;
    QTest::newRow("disque plein") << true << false << ENOSPC;
    QTest::newRow("second nom, lecture seule") << false << true << EROFS;
    QTest::newRow("second nom, disque plein, le fichier grandit") << true << true << ENOSPC;
}

// A settings save that cannot write leaves the old file whole and nothing beside it,
// and says why; as for any failed write, the values in effect follow the fields all
// the same.
void TestPannes::enregistrement_sans_ecriture()
{
    QFETCH(bool, plein);
    QFETCH(bool, second_nom);
    QFETCH(int, erreur);
    const QString refus = monte_banc("64k");
    if (!refus.isEmpty())
        QSKIP(qPrintable(refus));
    QVERIFY(banc->demarre());
    const QByteArray avant = banc->lit(QStringLiteral("torvane.ini"));
    QVERIFY(avant.contains("formule secrete="));
    if (second_nom)
        QCOMPARE(::link(QFile::encodeName(banc->s.chemins.fichier_ini).constData(),
                        QFile::encodeName(banc->chemin(QStringLiteral("second.ini"))).constData()),
                 0);
    if (plein)
        QVERIFY(remplit(banc->chemin(QStringLiteral("plein.bin"))));
    else
        QVERIFY(montage->lecture_seule());
    const auto fichiers = [&] {
        return QDir(banc->dossier.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList presents = fichiers();

    // Longer than a page of the file system: a save in place must grow the file.
    const QString site = second_nom ? QString(5000, u's') : QStringLiteral("Ailleurs");
    banc->s.fenetre.site = site;
    QVERIFY(!enregistre_reglages(banc->s));
    QCOMPARE(banc->lit(QStringLiteral("torvane.ini")), avant);
    if (second_nom)
        QCOMPARE(banc->lit(QStringLiteral("second.ini")), avant);
    QCOMPARE(fichiers(), presents);
    QCOMPARE(banc->s.reglages.nom_site, site);
    QCOMPARE(banc->messages, QStringList{"les réglages n'ont pas pu être enregistrés dans " + banc->s.chemins.fichier_ini
                                         + " : " + raison_systeme(erreur)});
    QVERIFY(requete(*banc, demande_page_erreur).startsWith(entete + "<html>"));
}

void TestPannes::reinitialisation_dans_une_cession_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("cession");
    QTest::addColumn<bool>("reprise");       // a new connection takes the slot's number meanwhile
    QTest::addColumn<QStringList>("entrees"); // the error log's entries, by their start; %n the slot
    QTest::addColumn<QByteArray>("statut");   // the journal's status, or nothing journalled
    const QString erreur = QStringLiteral("HTTP-serveur_error  %n  10054  The connection is reset by remote side  ");
    const QString item = QStringLiteral("HTTP-serveur_on error error  index= %n   item =");
    const QStringList socket = {erreur, item + u'0', item + u'1'};
    const QString fermeture = QStringLiteral("HTTP-serveur_sub  close error     %n**");
    const QString traitement = QStringLiteral("erreur dans le traitement POST /domotique.htm");
    struct Cas {
        const char *nom;
        const char *route;
        int cession;
        QStringList entrees;
        QByteArray statut;
    };
    const Cas cas[] = {
        // No yield follows an answer that left whole: the first pass after the route finds
        // the file's delayed close armed, and the reset is that slot's error like any other.
        {"fichier", "fichier", 1, {erreur}, {}},
        // The journal page is closed at once: the reset meets only the lingering close.
        {"page du journal", "journal", 1, {}, {}},
        // The confirmation waits for the start: the reset meets a connection still open,
        // whose error is logged as any other's, and the command is launched and
        // journalled all the same, with nothing left to answer.
        {"soumission acceptee", "acceptee", 1, socket, "                  OK"},
        {"soumission acceptee, apres", "acceptee", 2, socket, "                  OK"},
        {"soumission refusee", "refusee", 1, QStringList{"code non accepté POST /domotique.htm", erreur},
         "     NOK_erreur code"},
    };
    for (const bool reprise : {false, true})
        for (const Cas &c : cas)
            QTest::addRow("%s%s", c.nom, reprise ? ", numero repris" : "")
                << QString::fromLatin1(c.route) << c.cession << reprise << c.entrees << c.statut;
}

// The request of a route; for a submission that is accepted, a command page is asked
// first.
QByteArray TestPannes::demande_de_route(const QString &route)
{
    if (route == QLatin1String("journal"))
        return "GET /journal.htm HTTP/1.1\r\n\r\n";
    if (route == QLatin1String("acceptee"))
        return soumission_http("Device=rien.bat&Code=" + bonne_reponse());
    if (route == QLatin1String("refusee"))
        return soumission_http("Device=rien.bat&Code=0");
    return demande_page_erreur;
}

// Run inside a yield: the client resets and the dispatch sees it; with `reprise`, a new
// connection then takes the slot's number. The new client, or none.
std::unique_ptr<Client> TestPannes::reinitialise_dans_la_cession(Client &client, int16_t slot, bool reprise)
{
    SocketsHttp &serveur = *banc->s.HTTP_serveur;
    const uint64_t identite = serveur.identite(slot);
    client.reinitialise();
    for (int i = 0; i < 20000 && identite != 0 && serveur.identite(slot) == identite; ++i, ::usleep(100))
        serveur.traite();
    if (!reprise)
        return {};
    auto suivant = std::make_unique<Client>(*banc, banc->port());
    const auto repris = [&] { return serveur.identite(slot) != 0 && serveur.identite(slot) != identite; };
    for (int i = 0; i < 20000 && !repris(); ++i, ::usleep(100))
        serveur.traite();
    return repris() ? std::move(suivant) : nullptr;
}

// The peer resets inside a given yield of a route; when asked, a new connection then
// takes the freed slot number within the same yield. The route carries on as the
// rules give and never acts on the new connection, which gets its own answer whole.
void TestPannes::reinitialisation_dans_une_cession()
{
    QFETCH(QString, route);
    QFETCH(int, cession);
    QFETCH(bool, reprise);
    QFETCH(QStringList, entrees);
    QFETCH(QByteArray, statut);
    banc = std::make_unique<Banc>();
    commande_vide();
    QVERIFY(banc->demarre());
    banc->ecrit(QStringLiteral("journal_2024-03.htm"), "");
    const QByteArray page_erreur = requete(*banc, demande_page_erreur);
    const QByteArray demande = demande_de_route(route);
    QVERIFY(au_repos());

    Client client(*banc, banc->port());
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
    const int16_t slot = banc->s.connexions.compteur_connexions;
    std::unique_ptr<Client> suivant;
    // The dispatcher shows each request in courant_web before it routes it.
    banc->s.fenetre.courant_web.clear();
    const QString montree = QString::fromLatin1(demande) + QStringLiteral("\r\n");
    Guetteur guetteur([&] { return banc->s.fenetre.courant_web == montree; }, cession,
                      [&] { suivant = reinitialise_dans_la_cession(client, slot, reprise); });
    client.envoie(demande);
    QVERIFY(banc->attends([&] { return guetteur.fait(); }));
    QCOMPARE(bool(suivant), reprise);
    if (suivant) {
        suivant->envoie(demande_page_erreur);
        QCOMPARE(suivant->lit_jusqu_a_fermeture(), page_erreur);
    }
    QVERIFY(au_repos());
    const QStringList vues = banc->entrees_erreurs();
    QVERIFY2(vues.size() == entrees.size(), qPrintable(vues.join(u'|')));
    for (qsizetype i = 0; i < entrees.size(); ++i)
        QVERIFY2(vues[i].startsWith(entrees[i].replace(QStringLiteral("%n"), QString::number(slot))),
                 qPrintable(vues[i]));
    const QByteArray journal = statut.isEmpty() ? QByteArray() : ligne_journal(statut, "rien.bat");
    QCOMPARE(sans_fins(banc->lit(QStringLiteral("journal_2024-03.txt"))), journal);
    QVERIFY(requete(*banc, demande_page_erreur).startsWith(entete + "<html>"));
    QVERIFY(banc->attends([this] { return banc->s.enfants->en_cours() == 0; }));
}

void TestPannes::demi_requete_data()
{
    QTest::addColumn<QByteArray>("demande");
    QTest::addColumn<bool>("attend");        // the client waits for the server before it goes
    QTest::addColumn<QByteArray>("reponse"); // the answer's start; empty: closed unanswered
    QTest::addColumn<QString>("entree");     // the one entry that the arrival leaves; %rep the folder
    QTest::newRow("GET coupe puis fermeture") << QByteArray("GET /t_err") << false << QByteArray()
                                              << "fichier non attendu 2   %rep" "t_err";
    QTest::newRow("GET sans ligne vide") << QByteArray("GET /t_err.htm HTTP/1.1\r\nHost: h") << true
                                         << entete + "<html>" << QString();
    QTest::newRow("POST sans son corps")
        << QByteArray("POST /domotique.htm HTTP/1.1\r\nReferer: http://h/domotique.htm\r\nContent-Length: 22\r\n\r\n")
        << true << entete + "<html>" << "code non accepté POST /domotique.htm";
    QTest::newRow("POST coupe dans le Referer")
        << QByteArray("POST /domotique.htm HTTP/1.1\r\nReferer: http://h/domotique.htm") << true << QByteArray()
        << "erreur dans le traitement POST /domotique.htm HTTP/1.1\r\nReferer: http://h/domotique.htm";
}

// Half a request, then the client goes. Bytes without a complete request line are one
// whole request at once; the first part of a request still to come waits for the rest
// 50 ticks at most and is then handled as it stands. Either way the server keeps
// serving.
void TestPannes::demi_requete()
{
    QFETCH(QByteArray, demande);
    QFETCH(bool, attend);
    QFETCH(QByteArray, reponse);
    QFETCH(QString, entree);
    banc = std::make_unique<Banc>();
    QVERIFY(banc->demarre());
    {
        Client client(*banc, banc->port());
        client.envoie(demande);
        if (attend && reponse.isEmpty()) {
            QCOMPARE(client.lit_jusqu_a_fermeture(), QByteArray());
            QVERIFY(client.ferme_par_serveur());
        } else if (attend) {
            QVERIFY(client.lit_au_moins(reponse.size()).startsWith(reponse));
        }
        client.ferme();
    }
    if (!entree.isEmpty())
        QVERIFY(banc->attends([&] { return !banc->entrees_erreurs().isEmpty(); }));
    QVERIFY(au_repos());
    const QStringList vues = banc->entrees_erreurs();
    if (!entree.isEmpty()) {
        entree.replace(QStringLiteral("%rep"), rep());
        QVERIFY2(std::count_if(vues.begin(), vues.end(), [&](const QString &v) { return v.startsWith(entree); }) == 1,
                 qPrintable(vues.join(u'|')));
    }
    // Besides it, only what the client's going may log: its reset, a close that meets
    // no slot.
    for (const QString &v : vues)
        QVERIFY2((!entree.isEmpty() && v.startsWith(entree)) || v.startsWith(QStringLiteral("HTTP-serveur_error  "))
                     || v.startsWith(QStringLiteral("HTTP-serveur_on error error  "))
                     || v.startsWith(QStringLiteral("HTTP-serveur_sub  close error")),
                 qPrintable(v));
    QVERIFY(requete(*banc, demande_page_erreur).startsWith(entete + "<html>"));
}

// The real program under a low limit of open files: more answered clients, which
// keep their side open, than descriptors. It logs the lack once, does not spin, and
// serves again once the clients are gone.
void TestPannes::epuisement_des_descripteurs()
{
    QTemporaryDir dossier;
    QProcess serveur;
    // The program raises its soft limit to the hard one: both are lowered.
    const int port = lance_programme(serveur, dossier, 64);
    QVERIFY2(port > 0, serveur.readAllStandardError().constData());
    const qint64 pid = serveur.processId();

    std::vector<int> clients;
    for (int i = 0; i < 150; ++i) {
        const int fd = connecte_bloquant(port);
        QVERIFY(fd >= 0);
        // A client that has spoken is not closed to make room for others.
        QCOMPARE(::send(fd, demande_page_erreur.constData(), size_t(demande_page_erreur.size()), MSG_NOSIGNAL),
                 ssize_t(demande_page_erreur.size()));
        clients.push_back(fd);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(journaux_d_erreurs(dossier).contains("*****: HTTP-serveur_accept error  accept4: "),
                              serveur.readAllStandardError().constData(), 10000);
    // Still out of descriptors, the clients held: no spin (a generous bound).
    double cpu = cpu_sur_deux_secondes(pid);
    QVERIFY2(cpu >= 0 && cpu < 0.5, qPrintable(QString::number(cpu)));

    for (const int fd : clients)
        ::close(fd);
    QTRY_VERIFY_WITH_TIMEOUT(demande_bloquante(port, demande_page_erreur).startsWith(entete + "<html>"), 10000);
    QCOMPARE(journaux_d_erreurs(dossier).count("HTTP-serveur_accept error"), 1);
    cpu = cpu_sur_deux_secondes(pid);
    QVERIFY2(cpu >= 0 && cpu < 0.5, qPrintable(QString::number(cpu)));
    QCOMPARE(serveur.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitCode(), 0);
}

// Clients that connect and never speak, many more than the descriptors: the oldest
// silent one is closed to serve each new client, the others' requests are answered,
// and nothing is logged for it.
void TestPannes::clients_muets_sous_peu_de_descripteurs()
{
    QTemporaryDir dossier;
    QProcess serveur;
    const int port = lance_programme(serveur, dossier, 64);
    QVERIFY2(port > 0, serveur.readAllStandardError().constData());
    std::vector<int> muets;
    for (int i = 0; i < 300; ++i) {
        const int fd = connecte_bloquant(port);
        QVERIFY(fd >= 0);
        muets.push_back(fd);
    }
    for (int i = 0; i < 5; ++i)
        QVERIFY(demande_bloquante(port, demande_page_erreur).startsWith(entete + "<html>"));
    QVERIFY2(!journaux_d_erreurs(dossier).contains("HTTP-serveur_accept error"), journaux_d_erreurs(dossier).constData());
    // The oldest of them were closed by the server.
    char octet;
    QCOMPARE(::recv(muets.front(), &octet, 1, 0), ssize_t(0));
    for (const int fd : muets)
        ::close(fd);
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitCode(), 0);
}

namespace {

// A blocking connection to the loopback port from `source` (an address of 127/8).
int connecte_depuis(int port, const char *source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in distant{};
    distant.sin_family = AF_INET;
    distant.sin_port = htons(static_cast<uint16_t>(port));
    distant.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&distant), sizeof distant) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// True once the server has ended the connection (an end or a reset), within 5 s.
bool fermee_par_le_serveur(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0)
        return false;
    char octet;
    return ::recv(fd, &octet, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

// Requests sent in part, many more than the descriptors, from many addresses: the
// oldest of them is closed to serve each new client, as a silent one is (nothing
// logged), and a client from another address is answered.
void TestPannes::demandes_a_moitie_envoyees_cedent_leur_place()
{
    QTemporaryDir dossier;
    QProcess serveur;
    const int port = lance_programme(serveur, dossier, 64);
    QVERIFY2(port > 0, serveur.readAllStandardError().constData());
    std::vector<int> partielles;
    for (int i = 0; i < 300; ++i) {
        const QByteArray source = "127.0.5." + QByteArray::number(1 + i % 200);
        const int fd = connecte_depuis(port, source.constData());
        QVERIFY(fd >= 0);
        QVERIFY(::send(fd, "GET /t_err.htm HTTP/1.0\r\n", 25, MSG_NOSIGNAL) == 25);
        partielles.push_back(fd);
        if (i % 16 == 15)
            ::usleep(20000);  // their first parts read as they come, not all in one burst
    }
    for (int i = 0; i < 5; ++i)
        QVERIFY2(demande_bloquante(port, demande_page_erreur).startsWith(entete + "<html>"),
                 journaux_d_erreurs(dossier).constData());
    QVERIFY(fermee_par_le_serveur(partielles.front()));
    const QByteArray journaux = journaux_d_erreurs(dossier);
    QVERIFY2(!journaux.contains("HTTP-serveur_accept error") && !journaux.contains("t_err.htm"), journaux.constData());
    for (const int fd : partielles)
        ::close(fd);
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitCode(), 0);
}

// One address holds at most 64 connections waiting for the rest of their request: the
// 65th closes its oldest, and the others still get their answer once they send it.
void TestPannes::attentes_bornees_par_source()
{
    QTemporaryDir dossier;
    QProcess serveur;
    const int port = lance_programme(serveur, dossier, 4096);
    QVERIFY2(port > 0, serveur.readAllStandardError().constData());
    std::vector<int> partielles;
    for (int i = 0; i < 65; ++i) {
        const int fd = connecte_depuis(port, "127.0.6.1");
        QVERIFY(fd >= 0);
        QVERIFY(::send(fd, "GET /t_err.htm HTTP/1.0\r\n", 25, MSG_NOSIGNAL) == 25);
        partielles.push_back(fd);
        ::usleep(2000);  // in this order at the server
    }
    QVERIFY(fermee_par_le_serveur(partielles.front()));
    // Another address is not counted with them.
    const int autre = connecte_depuis(port, "127.0.6.2");
    QVERIFY(::send(autre, "GET /t_err.htm HTTP/1.0\r\n", 25, MSG_NOSIGNAL) == 25);
    for (const int fd : {partielles[1], partielles[64], autre}) {
        QVERIFY(::send(fd, "\r\n", 2, MSG_NOSIGNAL) == 2);
        QByteArray recu;
        char tampon[4096];
        for (ssize_t n; (n = ::recv(fd, tampon, sizeof tampon, 0)) > 0;)
            recu.append(tampon, n);
        QVERIFY(recu.startsWith(entete + "<html>"));
    }
    for (const int fd : partielles)
        ::close(fd);
    ::close(autre);
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitCode(), 0);
}

// A child saves the settings over and over and is killed at random moments: the file is
// always one of the two complete contents, a kept copy of a save that was cut short is
// never served, and the next save works.
void TestPannes::arret_brutal_pendant_l_enregistrement()
{
    banc = std::make_unique<Banc>();
    QVERIFY(banc->demarre());
    const QString fichier = banc->s.chemins.fichier_ini;
    QByteArray notes;
    for (int i = 0; i < 2000; ++i)
        notes += "note " + QByteArray::number(i) + '=' + QByteArray(90, 'n') + "\r\n";
    const QByteArray tete = "[WEB]\r\nport_ecoute=8015\r\nsource=";
    const QByteArray queue = "\r\nformule secrete=1+2+3\r\n[notes]\r\n" + notes;
    const QByteArray contenus[] = {tete + valeur_source(0).toLatin1() + queue, tete + valeur_source(1).toLatin1() + queue};
    banc->ecrit(QStringLiteral("torvane.ini"), contenus[0]);
    const auto fichiers = [&] { return QDir(banc->dossier.path()).entryList(QDir::Files | QDir::Hidden); };
    const QStringList avant = fichiers();

    const quint32 graine = QRandomGenerator::global()->generate();
    QRandomGenerator hasard(graine);
    for (int essai = 0; essai < 50; ++essai) {
        QProcess enfant;
        enfant.start(QCoreApplication::applicationFilePath(), {"--enregistre-en-boucle", fichier});
        QVERIFY(enfant.waitForReadyRead(10000));
        ::usleep(hasard.bounded(20000u));
        ::kill(static_cast<pid_t>(enfant.processId()), SIGKILL);
        QVERIFY(enfant.waitForFinished(10000));
        const QByteArray contenu = banc->lit(QStringLiteral("torvane.ini"));
        QVERIFY2(contenu == contenus[0] || contenu == contenus[1],
                 qPrintable(QStringLiteral("seed %1, run %2: %3 bytes").arg(graine).arg(essai).arg(contenu.size())));
        const QString source = lit_profil(QStringLiteral("WEB"), QStringLiteral("source"), {}, 8192, fichier);
        QVERIFY(source == valeur_source(0) || source == valeur_source(1));
    }
    QStringList restes = fichiers();
    restes.removeIf([&](const QString &nom) { return avant.contains(nom); });
    restes_jamais_servis(restes);
    QVERIFY(ecrit_profil(QStringLiteral("WEB"), QStringLiteral("source"), QStringLiteral("fin"), fichier));
    QCOMPARE(lit_profil(QStringLiteral("WEB"), QStringLiteral("source"), {}, 64, fichier), QStringLiteral("fin"));
}

// What cut-short saves left behind is refused like the settings file. A request names
// at most 23 characters of a page name: the names that fit are asked for too.
void TestPannes::restes_jamais_servis(const QStringList &restes)
{
    const QByteArray page_erreur = requete(*banc, demande_page_erreur);
    QVERIFY(page_erreur.contains("Demande refus"));
    for (const QString &reste : restes) {
        QVERIFY2(!nom_servable(banc->s, reste), qPrintable(reste));
        if (reste.size() > 23)
            continue;
        Client client(*banc, banc->port());
        client.envoie("GET /" + QFile::encodeName(reste) + " HTTP/1.1\r\n\r\n");
        QVERIFY2(client.lit_au_moins(page_erreur.size()) == page_erreur, qPrintable(reste));
    }
}

int main(int argc, char **argv)
{
    // The test program is also the child that the settings-save test kills.
    if (argc == 3 && qstrcmp(argv[1], "--enregistre-en-boucle") == 0)
        return enregistre_en_boucle(QString::fromLocal8Bit(argv[2]));
    choisit_boucle();
    QCoreApplication app(argc, argv);
    TestPannes essai;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&essai, argc, argv);
}

#include "tst_pannes.moc"
