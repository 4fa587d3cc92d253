// The dispatcher and the file responder over real loopback connections.
#include "support/principal.h"
#include "core/connexions.h"
#include "core/serveur.h"
#include "http/entrees_erreur.h"
#include "http/fichiers.h"
#include "platform/fichiers/copies.h"
#include "platform/fichiers/fichiers.h"
#include "platform/reseau/sockets.h"
#include "support/attendus.h"
#include "support/banc.h"

#include <QBuffer>
#include <QImageReader>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestDispatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void fichier_lu_par_champs();
    void icone_du_site();
    void adresse_du_pair_data();
    void adresse_du_pair();
    void refus_data();
    void refus();
    void noms_refuses_data();
    void noms_refuses();
    void liens_vers_les_reglages();
    void fichier_garde_tant_qu_il_ne_change_pas();
    void cible_sans_nom_page();
    void page_derreur_absente();
    void tubes_nommes_data();
    void tubes_nommes();
    void requete_courte_et_longue();
    void entree_de_refus_courte();
    void requete_deja_servie_sur_le_meme_slot();
    void fermeture_differee_apres_la_fin_de_reponse();
    void fermeture_du_pair_pendant_la_cession();
    void clients_qui_ne_lisent_pas_un_gros_fichier();
    void post_du_formulaire_sans_champs();
    void sans_secrets_data();
    void sans_secrets();
    void identifiants_jamais_journalises();
    void sans_fenetre_memes_reponses();

private:
    std::unique_ptr<Banc> banc;
    QString rep() const { return banc->s.chemins.rep_appli; }
};

void TestDispatcher::init()
{
    banc = std::make_unique<Banc>();
    QVERIFY(banc->demarre());
}

void TestDispatcher::adresse_du_pair_data()
{
    QTest::addColumn<QByteArray>("source");
    for (const char *a : {"127.0.0.1", "127.0.0.9", "127.0.0.10", "127.1.22.99", "127.100.200.255", "127.255.0.0"})
        QTest::newRow(a) << QByteArray(a);
}

// The peer's IPv4 address as the pauses and the entries name it, whatever the number
// of digits of each part.
void TestDispatcher::adresse_du_pair()
{
    QFETCH(QByteArray, source);
    Client client(*banc, banc->port(), source.constData());
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
    QCOMPARE(banc->s.HTTP_serveur->adresse_pair(banc->s.connexions.compteur_connexions), QString::fromLatin1(source));
}

void TestDispatcher::cleanup()
{
    banc.reset();
}

void TestDispatcher::fichier_lu_par_champs()
{
    banc->ecrit("lettres.txt", "a\r\nb\r\nc\r\n");
    banc->ecrit("mots.txt", "un, deux,trois\r\n   \"cite, entier\" reste\r\nmi\"lieu\r\n");
    banc->ecrit("vide.txt", "");
    QCOMPARE(requete(*banc, "GET /lettres.txt HTTP/1.1\r\nHost: x\r\n\r\n"), entete + "abc");
    QCOMPARE(requete(*banc, "GET /dossier/mots.txt HTTP/1.1\r\n\r\n"), entete + "undeuxtroiscite, entiermi\"lieu");
    QCOMPARE(requete(*banc, "GET /vide.txt HTTP/1.1\r\n\r\n"), entete);
    QCOMPARE(banc->s.fenetre.courant_web, QStringLiteral("GET /vide.txt HTTP/1.1\r\n\r\n\r\n"));
    QCOMPARE(banc->s.fenetre.Label1, QStringLiteral("GET"));
    QCOMPARE(banc->s.fenetre.Label2, QStringLiteral("/vide.txt"));
    QCOMPARE(banc->s.fenetre.Label5, QStringLiteral("vide.txt"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// The site's icons and the web app manifest are sent byte for byte, never read field
// by field (which would drop their line ends, commas and quotes); the command page
// links them, and asking for them logs nothing.
void TestDispatcher::icone_du_site()
{
    QByteArray icone;
    for (const char *nom : {"favicon.ico", "apple-touch-icon.png", "manifest.json", "icone-192.png", "icone-512.png"}) {
        QFile source(qEnvironmentVariable("TORVANE_DATA") + "/" + nom);
        QVERIFY2(source.open(QIODevice::ReadOnly), nom);
        const QByteArray octets = source.readAll();
        QCOMPARE(requete(*banc, QByteArray("GET /") + nom + " HTTP/1.1\r\n\r\n"), entete + octets);
        if (QByteArray(nom) == "favicon.ico")
            icone = octets;
        if (QByteArray(nom) == "manifest.json")  // what the field-wise reading would garble
            QVERIFY(octets.contains("\",\n"));
    }
    QVERIFY(banc->entrees_erreurs().isEmpty());
    // A real icon, in the three sizes a browser asks for.
    QBuffer tampon;
    tampon.setData(icone);
    QImageReader lecteur(&tampon, "ico");
    QCOMPARE(lecteur.imageCount(), 3);
    QList<QSize> tailles;
    do
        tailles << lecteur.read().size();
    while (lecteur.jumpToNextImage());
    QCOMPARE(tailles, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    const QByteArray page = requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    QVERIFY(page.contains("<link rel=\"apple-touch-icon\" href=\"apple-touch-icon.png\">"));
    QVERIFY(page.contains("<link rel=\"manifest\" href=\"manifest.json\">"));
    QVERIFY(requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n").contains("<link rel=\"icon\" href=\"favicon.ico\""));
}

void TestDispatcher::refus_data()
{
    QTest::addColumn<QByteArray>("demande");
    QTest::addColumn<QString>("debut_entree");
    QTest::newRow("HEAD") << QByteArray("HEAD /t_err.htm HTTP/1.1\r\n\r\n") << "Ni GET Ni post HEAD /t_err.htm HTTP ......\r\n";
    QTest::newRow("get minuscule") << QByteArray("get /t_err.htm HTTP/1.1\r\n\r\n") << "Ni GET Ni post get /t_err.htm HTTP/ ......\r\n";
    QTest::newRow("CR LF en tete") << QByteArray("\r\nGET /t_err.htm HTTP/1.1\r\n\r\n") << "Ni GET Ni post \r\nGET /t_err.htm HTT ......\r\n";
    QTest::newRow("autre page") << QByteArray("POST /domotique.htm HTTP/1.1\r\nReferer: http://h/autre.htm\r\n\r\nDevice=a&Code=1")
                                << "Post non attendu POST /domotique.htm  ......\r\n";
    QTest::newRow("referrer mal ecrit") << QByteArray("POST /x HTTP/1.1\r\nReferrer: http://h/domotique.htm\r\n\r\n")
                                        << "erreur dans le traitement POST /x HTTP/1.1\r\nReferrer";
    QTest::newRow("sans referer") << QByteArray("POST /x HTTP/1.1\r\nHost: h\r\n\r\nDevice=a&Code=1")
                                  << "erreur dans le traitement POST /x HTTP/1.1\r\nHost: h\r\n\r\nDevice=a&Code=1";
    QTest::newRow("binaire") << QByteArray("\x00\x01\x02\xff GET", 8) << QString::fromLatin1(QByteArray("Ni GET Ni post \x00\x01\x02\xff GET ......\r\n", 29));
}

// Refused and failed requests get no answer, are closed at once and logged.
void TestDispatcher::refus()
{
    QFETCH(QByteArray, demande);
    QFETCH(QString, debut_entree);
    QCOMPARE(requete(*banc, demande), QByteArray());
    const QStringList entrees = banc->entrees_erreurs();
    QVERIFY2(entrees.size() == 1, qPrintable(entrees.join(u'|')));
    QVERIFY2(entrees[0].startsWith(debut_entree), qPrintable(entrees[0]));
    if (debut_entree.startsWith("Ni GET") || debut_entree.startsWith("Post"))
        QVERIFY(entrees[0].endsWith("\r\n  " + QString() + "   " + "   00"));
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 1; }));
    QCOMPARE(banc->s.connexions.compteur_connexions, int16_t(0));
}

void TestDispatcher::noms_refuses_data()
{
    QTest::addColumn<QByteArray>("cible");
    QTest::addColumn<QString>("nom");
    QTest::newRow("reglages") << QByteArray("/torvane.ini") << "torvane.ini";
    QTest::newRow("majuscules") << QByteArray("/TORVANE.Ini") << "TORVANE.Ini";
    QTest::newRow("point point") << QByteArray("/..torvane.ini") << "..torvane.ini";
    QTest::newRow("barre inverse") << QByteArray("/a\\..\\torvane.ini") << "a\\..\\torvane.ini";
    QTest::newRow("absent") << QByteArray("/absent.htm") << "absent.htm";
    QTest::newRow("dossier") << QByteArray("/actions") << "actions";
    QTest::newRow("requete") << QByteArray("/journal.htm?x=1") << "journal.htm?x=1";
}

// A refused or unreadable name: one entry naming the path, then the error page.
void TestDispatcher::noms_refuses()
{
    QFETCH(QByteArray, cible);
    QFETCH(QString, nom);
    const QByteArray reponse = requete(*banc, "GET " + cible + " HTTP/1.1\r\n\r\n");
    QVERIFY(reponse.startsWith(entete + "<html>"));
    QVERIFY(reponse.contains("Demande refus"));
    QVERIFY(!reponse.contains("port_ecoute"));
    QCOMPARE(banc->entrees_erreurs(), QStringList{"fichier non attendu 2   " + rep() + nom});
}

void TestDispatcher::liens_vers_les_reglages()
{
    QVERIFY(QFile::link(banc->chemin("torvane.ini"), banc->chemin("lien.txt")));
    QCOMPARE(::link(QFile::encodeName(banc->chemin("torvane.ini")).constData(),
                    QFile::encodeName(banc->chemin("dur.txt")).constData()),
             0);
    for (const char *nom : {"lien.txt", "dur.txt"}) {
        const QByteArray reponse = requete(*banc, QByteArray("GET /") + nom + " HTTP/1.1\r\n\r\n");
        QVERIFY(!reponse.contains("port_ecoute"));
        QVERIFY(reponse.contains("Demande refus"));
    }
    QCOMPARE(banc->entrees_erreurs().size(), 2);
    // A symbolic link to an ordinary file is served as that file; a file with several
    // names is not served under any of them (a hard link may be a copy of the settings
    // that a save left behind).
    banc->ecrit("ordinaire.txt", "a\r\nb\r\n");
    QVERIFY(QFile::link(banc->chemin("ordinaire.txt"), banc->chemin("vers_ordinaire.txt")));
    for (const char *nom : {"vers_ordinaire.txt", "ordinaire.txt"})
        QCOMPARE(requete(*banc, QByteArray("GET /") + nom + " HTTP/1.1\r\n\r\n"), entete + "ab");
    QCOMPARE(banc->entrees_erreurs().size(), 2);
    QCOMPARE(::link(QFile::encodeName(banc->chemin("ordinaire.txt")).constData(),
                    QFile::encodeName(banc->chemin("autre_nom.txt")).constData()),
             0);
    for (const char *nom : {"vers_ordinaire.txt", "autre_nom.txt", "ordinaire.txt"})
        QVERIFY(requete(*banc, QByteArray("GET /") + nom + " HTTP/1.1\r\n\r\n").contains("Demande refus"));
    QCOMPARE(banc->entrees_erreurs().size(), 5);
}

// A small file served again is taken from what its last read kept while nothing
// changed it; any change, even one that leaves its size and times as they were, or
// one that gives it another name or puts a link under its name, is seen at once.
void TestDispatcher::fichier_garde_tant_qu_il_ne_change_pas()
{
    struct Cas {
        const char *nom;
        std::function<void(const QString &)> change;
        QByteArray servi;  // the body served after the change; empty: refused
    };
    const auto remet_les_temps = [](const QString &chemin, const std::function<void()> &f) {
        struct stat avant {};
        QCOMPARE(::stat(QFile::encodeName(chemin).constData(), &avant), 0);
        f();
        const timespec temps[2] = {avant.st_atim, avant.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(chemin).constData(), temps, 0), 0);
    };
    const QList<Cas> cas = {
        {"inchange.htm", [](const QString &) {}, "avant"},
        {"meme_taille.htm",
         [&](const QString &c) {
             remet_les_temps(c, [&] {
                 QFile f(c);
                 QVERIFY(f.open(QIODevice::ReadWrite));
                 f.write("apres");
             });
         },
         "apres"},
        {"remplace.htm",
         [&](const QString &c) {
             banc->ecrit("nouveau.tmp", "autre");
             QVERIFY(::rename(QFile::encodeName(banc->chemin("nouveau.tmp")).constData(),
                              QFile::encodeName(c).constData()) == 0);
         },
         "autre"},
        {"lien.htm",
         [&](const QString &c) {
             QVERIFY(QFile::remove(c));
             QVERIFY(QFile::link(banc->chemin("torvane.ini"), c));
         },
         {}},
        {"deux_noms.htm",
         [&](const QString &c) {
             QCOMPARE(::link(QFile::encodeName(c).constData(), QFile::encodeName(c + ".bis").constData()), 0);
         },
         {}},
        {"certificat.htm",
         [&](const QString &c) {
             QVERIFY(identite_fichier(c, banc->s.tls.identite_certificat));
         },
         {}},
        {"parti.htm", [](const QString &c) { QVERIFY(QFile::remove(c)); }, {}},
    };
    for (const Cas &c : cas)
        banc->ecrit(c.nom, "avant");
    QTest::qWait(1100);  // a file is kept once its last change is a second old
    for (const Cas &c : cas) {
        QCOMPARE(requete(*banc, QByteArray("GET /") + c.nom + " HTTP/1.1\r\n\r\n"), entete + "avant");
        IdentiteFichier lu;
        QVERIFY2(banc->s.fichiers_servis->trouve(banc->chemin(c.nom), lu) != nullptr, c.nom);
        // Served from the copy, found unchanged in that request's batch.
        QCOMPARE(requete(*banc, QByteArray("GET /") + c.nom + " HTTP/1.1\r\n\r\n"), entete + "avant");
    }
    // A kept file goes out behind the header of the moment, not the one it was first sent with.
    const QString entete_avant = banc->s.entete_http;
    banc->s.entete_http = QStringLiteral("HTTP/1.0 200 Bien \r\n\r\n");
    QCOMPARE(requete(*banc, "GET /inchange.htm HTTP/1.1\r\n\r\n"), "HTTP/1.0 200 Bien \r\n\r\navant");
    banc->s.entete_http = entete_avant;
    QCOMPARE(requete(*banc, "GET /inchange.htm HTTP/1.1\r\n\r\n"), entete + "avant");
    for (const Cas &c : cas)
        c.change(banc->chemin(c.nom));
    for (const Cas &c : cas) {
        const QByteArray reponse = requete(*banc, QByteArray("GET /") + c.nom + " HTTP/1.1\r\n\r\n");
        if (c.servi.isEmpty())
            QVERIFY2(reponse.contains("Demande refus") && !reponse.contains("port_ecoute"), c.nom);
        else
            QCOMPARE(reponse, entete + c.servi);
    }
    QCOMPARE(banc->entrees_erreurs().size(), 4);

    // The command page's templates, as old by now: pages and a kept file asked for
    // together are served whole, and a template rewritten in place, its times put back,
    // shows in the next page.
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<Client>(*banc, banc->port()));
            clients.back()->envoie(i % 2 ? "GET /inchange.htm HTTP/1.1\r\n\r\n" : "GET /domotique.htm HTTP/1.1\r\n\r\n");
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const QByteArray recu = clients[i]->lit_jusqu_a_fermeture();
            if (i % 2)
                QCOMPARE(recu, entete + "avant");
            else
                QVERIFY(recu.startsWith(entete_page_commande) && recu.endsWith("</body></html>\r\n"));
        }
    }
    const QString fin = banc->chemin("fin_page.dat");
    remet_les_temps(fin, [&] {
        QFile f(fin);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(f.size() - 9));
        f.write("</HTML>\r\n");
    });
    QVERIFY(requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n").endsWith("</body></HTML>\r\n"));
    QCOMPARE(banc->entrees_erreurs().size(), 4);
}

// The bare address and the command page's name are the command page, with or without
// a query (messaging apps add one to a shared link; it may hold a "/"); a target with
// no page name otherwise gets the error page.
void TestDispatcher::cible_sans_nom_page()
{
    for (const QByteArray &cible : {QByteArray("/"), QByteArray("/?x=1"), QByteArray("/?"),
                                    QByteArray("/domotique.htm?fbclid=IwAR0x-y_z"), QByteArray("/domotique.htm?"),
                                    QByteArray("/domotique.htm?u=http://h/a/b"), QByteArray("/maison/domotique.htm?x")}) {
        const QByteArray reponse = requete(*banc, "GET " + cible + " HTTP/1.1\r\n\r\n");
        QVERIFY2(reponse.contains("name=\"Device\"") && reponse.contains(banc->s.acces.code_emis.toLatin1()),
                 cible.constData());
    }
    QVERIFY(banc->entrees_erreurs().isEmpty());
    QVERIFY(requete(*banc, "GET /a HTTP/1.1\r\n\r\n").contains("Demande refus"));
    QCOMPARE(banc->entrees_erreurs(), QStringList{"fichier non attendu 2   " + rep() + "t_err"});
    // No space after the target: word 2 is empty.
    requete(*banc, "GET /t_err.htm");
    QCOMPARE(banc->entrees_erreurs().size(), 2);
}

void TestDispatcher::page_derreur_absente()
{
    QFile::remove(banc->chemin("t_err.htm"));
    const QByteArray demande = "GET /absent.htm HTTP/1.1\r\n\r\n";
    QCOMPARE(requete(*banc, demande), QByteArray());
    QCOMPARE(banc->entrees_erreurs(),
             (QStringList{"fichier non attendu 2   " + rep() + "absent.htm",
                          "erreur dans le traitement " + QString::fromLatin1(demande)}));
}

void TestDispatcher::tubes_nommes_data()
{
    QTest::addColumn<QString>("tube");      // the name a named pipe takes in the program folder
    QTest::addColumn<QByteArray>("cible");  // what is asked for
    QTest::addColumn<QStringList>("entrees");
    const QString traitement = QStringLiteral("erreur dans le traitement GET ");
    QTest::newRow("nom servi") << "tube.htm" << QByteArray("/tube.htm")
                               << QStringList{"fichier non attendu 2   %rep" "tube.htm"};
    QTest::newRow("modele") << "fin_page.dat" << QByteArray("/domotique.htm")
                            << QStringList{traitement + "/domotique.htm HTTP/1.1\r\n\r\n"};
    QTest::newRow("page d'erreur") << "t_err.htm" << QByteArray("/absent.htm")
                                   << QStringList{"fichier non attendu 2   %rep" "absent.htm",
                                                  traitement + "/absent.htm HTTP/1.1\r\n\r\n"};
    QTest::newRow("journal du mois") << "journal_2024-03.htm" << QByteArray("/journal.htm")
                                     << QStringList{traitement + "/journal.htm HTTP/1.1\r\n\r\n"};
}

// A named pipe under a name the server reads is a file that cannot be opened: the open
// never waits for a writer, and the server goes on answering.
void TestDispatcher::tubes_nommes()
{
    QFETCH(QString, tube);
    QFETCH(QByteArray, cible);
    QFETCH(QStringList, entrees);
    QFile::remove(banc->chemin(tube));
    QCOMPARE(::mkfifo(QFile::encodeName(banc->chemin(tube)).constData(), 0644), 0);
    const QByteArray reponse = requete(*banc, "GET " + cible + " HTTP/1.1\r\n\r\n");
    QVERIFY(tube == QLatin1String("tube.htm") ? reponse.contains("Demande refus") : reponse.isEmpty());
    for (QString &e : entrees)
        e.replace(QStringLiteral("%rep"), rep());
    QCOMPARE(banc->entrees_erreurs(), entrees);
    banc->ecrit("lettres.txt", "a\r\nb\r\n");
    QCOMPARE(requete(*banc, "GET /lettres.txt HTTP/1.1\r\n\r\n"), entete + "ab");
}

void TestDispatcher::requete_courte_et_longue()
{
    QCOMPARE(requete(*banc, "GET"), QByteArray());
    QCOMPARE(banc->entrees_erreurs(), QStringList{"demande HTTP de longueur inférieure à 3       "});
    // Four bytes are split and routed: "GET " trims to "GET", which no space ends.
    QCOMPARE(requete(*banc, "GET "), QByteArray());
    QVERIFY(banc->entrees_erreurs().last().startsWith("Ni GET Ni post GET  ......"));
    // A request of 70,000 bytes (over the word splitter's limit) ends on the error path.
    const QByteArray longue = "GET /t_err.htm " + QByteArray(70000, 'x');
    QCOMPARE(requete(*banc, longue), QByteArray());
    QVERIFY(banc->entrees_erreurs().last().startsWith("erreur dans le traitement GET /t_err.htm xxx"));
}

void TestDispatcher::entree_de_refus_courte()
{
    banc->s.acces.code_emis = "123456";
    banc->s.requete.appareil = "lampe.bat";
    banc->s.requete.code_recu = "42";
    QCOMPARE(requete(*banc, "PUT /a"), QByteArray());
    QCOMPARE(banc->entrees_erreurs(),
             QStringList{"Ni GET Ni post PUT /a ......\r\nPUT /a\r\nlampe.bat  42   123456   00"});
}

// The answer ends with the end of the server's sending direction: the client sees the
// end of the body at once, while the slot waits for the client's close or its delayed
// close. A second request on the answered slot cannot be answered: it ends on the
// processing-error path, which closes the slot.
void TestDispatcher::requete_deja_servie_sur_le_meme_slot()
{
    // A tick long enough that the delayed close cannot be what ends the reading.
    banc->s.connexions.tick = std::chrono::milliseconds(200);
    Client client(*banc, banc->port());
    client.envoie("GET /t_err.htm HTTP/1.1\r\n\r\n");
    const QByteArray premiere = client.lit_jusqu_a_fermeture(3000);
    QVERIFY(client.ferme_par_serveur());
    QCOMPARE(premiere, entete + banc->lit("t_err.htm").replace("\r\n", ""));
    QCOMPARE(banc->s.HTTP_serveur->nombre(), 2);
    QCOMPARE(fermetures_armees(banc->s), size_t(1));
    client.envoie("GET /t_err.htm HTTP/1.1\r\n\r\n");
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 1; }, 3000));
    QCOMPARE(fermetures_armees(banc->s), size_t(0));
    QCOMPARE(banc->entrees_erreurs(), QStringList{"erreur dans le traitement GET /t_err.htm HTTP/1.1\r\n\r\n"});
}

// A client that keeps its side open after the answer: its slot is closed by the
// delayed close, with nothing logged.
void TestDispatcher::fermeture_differee_apres_la_fin_de_reponse()
{
    Client client(*banc, banc->port());
    client.envoie("GET /domotique.htm HTTP/1.1\r\n\r\n");
    QVERIFY(client.lit_jusqu_a_fermeture().startsWith(entete_page_commande));
    QCOMPARE(banc->s.HTTP_serveur->nombre(), 2);
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 1; }));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// The peer ends its stream with the request and closes once it has the answer, while
// the responder yields: the delayed close goes with the slot, nothing is logged then
// or later.
void TestDispatcher::fermeture_du_pair_pendant_la_cession()
{
    {
        Client client(*banc, banc->port());
        client.envoie("GET /t_err.htm HTTP/1.1\r\n\r\n");
        client.demi_ferme();
        QVERIFY(client.lit_jusqu_a_fermeture().startsWith(entete));
    }
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 1 && fermetures_armees(banc->s) == 0; }));
    // Nothing either past the time the delayed close would have taken (50 ticks of 10 ms).
    QVERIFY(!banc->attends([&] { return !banc->entrees_erreurs().isEmpty(); }, 1000));
    // A reset right behind the request: logged as a socket error, and the server
    // keeps serving the next connection.
    {
        Client client(*banc, banc->port());
        client.envoie("GET /t_err.htm HTTP/1.1\r\n\r\n");
        client.reinitialise();
        QVERIFY(banc->attends([&] { return banc->entrees_erreurs().size() >= 3; }));
    }
    QVERIFY(banc->entrees_erreurs()[0].startsWith("HTTP-serveur_error  1  10054  "));
    QVERIFY(requete(*banc, "GET /t_err.htm HTTP/1.1\r\n\r\n").startsWith(entete));
}

// Clients that ask for a large file and never read it: the answers queued for them
// stay within the budget, the one that does not fit ends on the processing-error
// path, and a small page is still served.
void TestDispatcher::clients_qui_ne_lisent_pas_un_gros_fichier()
{
    constexpr qsizetype budget = 12 << 20;
    banc->s.HTTP_serveur->budget_sortie(budget);
    banc->ecrit("gros.txt", QByteArray(8 << 20, 'g'));
    const QByteArray demande = "GET /gros.txt HTTP/1.1\r\n\r\n";
    std::vector<std::unique_ptr<Client>> clients;
    while (banc->entrees_erreurs().isEmpty() && clients.size() < 12) {
        clients.push_back(std::make_unique<Client>(*banc, banc->port()));
        clients.back()->envoie(demande);
        QVERIFY(banc->attends([&] {
            return !banc->entrees_erreurs().isEmpty() || fermetures_armees(banc->s) == clients.size();
        }));
        QVERIFY(banc->s.HTTP_serveur->octets_en_file() <= budget);
    }
    QVERIFY(clients.size() >= 2);
    QCOMPARE(banc->entrees_erreurs(), QStringList{"erreur dans le traitement " + QString::fromLatin1(demande)});
    banc->ecrit("petit.txt", "p\r\n");
    QCOMPARE(requete(*banc, "GET /petit.txt HTTP/1.1\r\n\r\n"), entete + "p");
}

void TestDispatcher::post_du_formulaire_sans_champs()
{
    // Headers and body in two arrivals: the second part is refused on its own.
    Client client(*banc, banc->port());
    client.envoie("POST /domotique.htm HTTP/1.1\r\nReferer: http://h/domotique.htm\r\n\r\n");
    QVERIFY(banc->attends([&] { return !banc->entrees_erreurs().isEmpty(); }));
    client.envoie("Device=a&Code=1");
    client.lit_jusqu_a_fermeture(2000);
    QVERIFY(banc->entrees_erreurs().first().startsWith("code non accept"));
}

void TestDispatcher::sans_secrets_data()
{
    QTest::addColumn<QString>("requete");
    QTest::addColumn<QString>("attendu");
    QTest::newRow("aucun") << "GET / HTTP/1.1\r\nHost: h\r\n\r\n" << "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    QTest::newRow("basic") << "GET / HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: h\r\n\r\n"
                           << "GET / HTTP/1.1\r\nAuthorization: ***\r\nHost: h\r\n\r\n";
    QTest::newRow("minuscules et cookie") << "GET / HTTP/1.1\r\nauthorization:x\r\ncookie: a=1; b=2\r\n\r\n"
                                          << "GET / HTTP/1.1\r\nauthorization: ***\r\ncookie: ***\r\n\r\n";
    QTest::newRow("proxy en fin") << "GET / HTTP/1.1\nProxy-Authorization: Basic z" << "GET / HTTP/1.1\nProxy-Authorization: ***";
    QTest::newRow("dans le corps") << "POST / HTTP/1.1\r\n\r\nCookie: pas un en-tete" << "POST / HTTP/1.1\r\n\r\nCookie: ***";
}

void TestDispatcher::sans_secrets()
{
    QFETCH(QString, requete);
    QFETCH(QString, attendu);
    QCOMPARE(::sans_secrets(requete), attendu);
}

// A reverse proxy with a login in front passes the credentials on: the error log,
// which any client can fetch by name, never keeps them.
void TestDispatcher::identifiants_jamais_journalises()
{
    requete(*banc, "POST /x HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nHost: h\r\n\r\nDevice=a&Code=1");
    requete(*banc, "HEAD / HTTP/1.1\r\nCookie: session=c2VjcmV0\r\n\r\n");
    const QByteArray journal = banc->journal_erreurs();
    QVERIFY(journal.contains("Authorization: ***\r\n"));
    QVERIFY(!journal.contains("c2VjcmV0"));
}

// Without a window, the fields it would follow keep the text they start with, and every
// answer and error entry is the one a server with a window gives.
void TestDispatcher::sans_fenetre_memes_reponses()
{
    const QList<QByteArray> demandes = {
        "GET /domotique.htm HTTP/1.1\r\n\r\n",
        "GET /t_err.htm HTTP/1.1\r\n\r\n",
        soumission_http("Device=eclairage_salon.bat&Code=1"),
        soumission_http("Device=eclairage_salon.bat&Code=1", "http://h/ailleurs.htm"),
        "PUT / HTTP/1.1\r\n\r\n",
        "GET /absent.htm HTTP/1.1\r\n\r\n",
        "GE",
    };
    Banc sans;
    sans.s.fenetre.montree = false;
    QVERIFY(sans.demarre());
    const auto reponses = [&](Banc &b) {
        b.s.hasard.graine(7);
        QList<QByteArray> r;
        for (const QByteArray &d : demandes)
            r << requete(b, d);
        return r;
    };
    const QList<QByteArray> attendues = reponses(*banc);
    QCOMPARE(reponses(sans), attendues);
    QVERIFY(attendues.at(0).contains("<!--clef-->"));
    const auto entrees = [](Banc &b) { return b.entrees_erreurs().replaceInStrings(b.dossier.path(), "..."); };
    QCOMPARE(entrees(sans), entrees(*banc));
    QCOMPARE(sans.lit("journal_2024-03.txt"), banc->lit("journal_2024-03.txt"));
    const ChampsFenetre neufs;
    const auto &f = sans.s.fenetre;
    const auto &suivis = banc->s.fenetre;
    for (const auto champ : {&ChampsFenetre::courant_web, &ChampsFenetre::Label1, &ChampsFenetre::Label2,
                             &ChampsFenetre::Label3, &ChampsFenetre::Label4, &ChampsFenetre::Label5,
                             &ChampsFenetre::Label7, &ChampsFenetre::Label14}) {
        QCOMPARE(f.*champ, neufs.*champ);
        QVERIFY(suivis.*champ != neufs.*champ);
    }
}

TORVANE_TEST_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
