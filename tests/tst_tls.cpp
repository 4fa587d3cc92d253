// The TLS listener, walked by real TLS clients on loopback (curl, and a raw socket for
// what no client does on purpose): the same road and bytes as the plain port, refused
// versions and plain text, a handshake left half done, a certificate renewed on disk,
// a broken renewal, and the settings that turn it on and off.
#include "support/principal.h"
#include "access/code_acces.h"
#include "commands/soumission.h"
#include "core/reglages.h"
#include "core/serveur.h"
#include "platform/reseau/sockets.h"
#include "serveur/demarrage.h"
#include "serveur/ecoute_tls.h"
#include "platform/reseau/adresses.h"
#include "support/attendus.h"
#include "support/banc.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs `programme` with `arguments` while the bench's server is pumped; its standard
// output, and its exit code in *code (-1 when it did not end within 10 s).
QByteArray lance(Banc &banc, const QString &programme, const QStringList &arguments, int *code = nullptr)
{
    QProcess p;
    p.start(programme, arguments);
    if (!p.waitForStarted()) {
        if (code)
            *code = -1;
        return {};
    }
    const bool fini = banc.attends([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(1); }, 10000);
    if (!fini) {
        p.kill();
        p.waitForFinished();
    }
    if (code)
        *code = fini && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// A self-signed certificate for 127.0.0.1 and its key (ECDSA P-256) in `dossier`.
bool fabrique_paire(const QString &dossier, const QString &certificat = "torvane.crt",
                    const QString &cle = "torvane.key")
{
    QProcess p;
    p.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", dossier + "/" + cle, "-out", dossier + "/" + certificat, "-days", "400", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    return p.waitForFinished(20000) && p.exitCode() == 0;
}

// Runs openssl with `arguments` in `dossier`; true when it succeeded.
bool openssl(const QString &dossier, const QStringList &arguments)
{
    QProcess p;
    p.setWorkingDirectory(dossier);
    p.start("openssl", arguments);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A home authority in `dossier` (torvane-ca.crt and torvane-ca.key) and a server pair
// it signs for 127.0.0.1, valid `jours` days (torvane.crt and torvane.key).
bool fabrique_autorite_et_paire(const QString &dossier, int jours)
{
    QFile ext(dossier + "/serveur.ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\nsubjectKeyIdentifier=hash\n"
              "authorityKeyIdentifier=keyid\n");
    ext.close();
    return openssl(dossier, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", "torvane-ca.key", "-out", "torvane-ca.crt", "-days", "3650", "-subj",
                             "/CN=Autorite de la maison", "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
           && openssl(dossier, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-keyout", "torvane.key", "-out", "serveur.csr", "-subj", "/CN=127.0.0.1"})
           && openssl(dossier, {"x509", "-req", "-in", "serveur.csr", "-CA", "torvane-ca.crt", "-CAkey", "torvane-ca.key",
                                "-CAcreateserial", "-days", QString::number(jours), "-extfile", "serveur.ext", "-out",
                                "torvane.crt"})
           && QFile::remove(dossier + "/serveur.csr") && QFile::remove(dossier + "/serveur.ext");
}

// The days left to a certificate, as openssl reads them: the certificate still holds
// beyond that many days from now.
bool valable_encore(const QString &dossier, int jours)
{
    return openssl(dossier, {"x509", "-noout", "-checkend", QString::number(jours * 86400), "-in", "torvane.crt"});
}

// The SHA-256 fingerprint that openssl reads in a certificate file.
QString empreinte_de(const QString &certificat)
{
    QProcess p;
    p.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", certificat});
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().section(u'=', 1);
}

// A Python function that reads what a TLS socket gives until the server's end.
const QString jusqu_a_la_fin = QStringLiteral(
    "def jusqu_a_la_fin(s):\n"
    "    r = b''\n"
    "    while True:\n"
    "        d = s.recv(65536)\n"
    "        if not d: return r\n"
    "        r += d\n");

} // namespace

class TestTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void parcours_complet_par_tls();
    void versions_et_texte_clair_refuses_data();
    void versions_et_texte_clair_refuses();
    void poignee_de_main_inachevee();
    void poignees_inachevees_bornees();
    void client_qui_coupe_sans_close_notify();
    void sessions_reprises_et_requete_en_morceaux();
    void certificat_renouvele();
    void renouvellement_casse_garde_l_ancien();
    void paire_jamais_servie();
    void autorite_offerte_et_renouvellement();
    void renouvellement_impossible_dit_pourquoi();
    void ecouteur_refuse_data();
    void ecouteur_refuse();
    void reglages_intacts_sans_tls();

private:
    std::unique_ptr<Banc> banc;
    int port_tls = 0;
    QString url(const QString &page) const { return QStringLiteral("https://127.0.0.1:%1/%2").arg(port_tls).arg(page); }
    QByteArray curl(const QStringList &arguments, int *code = nullptr)
    {
        return lance(*banc, "curl", QStringList{"-s", "--cacert", banc->chemin("torvane.crt"), "--max-time", "8"}
                                        + arguments, code);
    }
    // Starts a bench with a pair and the TLS listener on a free port.
    bool demarre_avec_tls(const QByteArray &reglages = {});
};

void TestTls::init()
{
    banc = std::make_unique<Banc>();
}

void TestTls::cleanup()
{
    banc.reset();
}

bool TestTls::demarre_avec_tls(const QByteArray &reglages)
{
    if (!fabrique_paire(banc->dossier.path()))
        return false;
    port_tls = port_libre();
    banc->ecrit("actions/marque.bat", "#!/bin/sh\necho lance >> marque.txt\n");
    QFile::setPermissions(banc->chemin("actions/marque.bat"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return banc->demarre("formule secrete=1+2*3\r\nport_tls=" + QByteArray::number(port_tls) + "\r\n" + reglages)
           && banc->s.tls.ecoute;
}

// Page, right answer, launch and journal page over TLS, byte for byte what the plain
// port answers; the start-up facts give the https address and the fingerprint.
void TestTls::parcours_complet_par_tls()
{
    QVERIFY(demarre_avec_tls());
    const QStringList faits = banc->s.fenetre.faits_demarrage;
    QVERIFY2(faits.contains("empreinte du certificat (SHA-256) : " + empreinte_de(banc->chemin("torvane.crt"))),
             qPrintable(faits.join(u'\n')));
    QVERIFY(std::any_of(faits.begin(), faits.end(), [&](const QString &f) {
        return f.startsWith("adresse sûre : https://") && f.endsWith(QStringLiteral(":%1/domotique.htm").arg(port_tls));
    }));
    int code = 0;
    // The command page differs only in its code.
    const auto sans_code = [](QByteArray page) {
        const qsizetype k = page.indexOf("<!--clef-->");
        return k < 0 ? page : page.replace(k + 11, 6, "XXXXXX");
    };
    const QByteArray page = curl({url("domotique.htm")}, &code);
    QCOMPARE(code, 0);
    const int reponse = evalue_formule(banc->s.reglages.formule, banc->s.acces.code_emis);
    QVERIFY(page.contains("<!--clef-->" + banc->s.acces.code_emis.toLatin1() + "<"));
    // curl keeps the body only: the header is the plain port's, byte for byte, as
    // the other requests below show.
    QCOMPARE(entete_page_commande + sans_code(page),
             sans_code(requete(*banc, "GET /domotique.htm HTTP/1.0\r\n\r\n", 5000, "127.0.0.2")));
    const QByteArray confirmation =
        curl({url("domotique.htm"), "-H", "Referer: " + url("domotique.htm"), "--data-raw",
              "Device=marque.bat&Code=" + QString::number(reponse)}, &code);
    QCOMPARE(code, 0);
    QCOMPARE(confirmation, page_confirmation("marque.bat", banc->s.executions.dernier).toLatin1());
    QVERIFY(banc->attends([&] { return banc->lit("actions/marque.txt") == "lance\n"; }));
    QVERIFY(banc->attends([&] { return banc->lit("journal_2024-03.txt").contains(" fin code 0 "); }));
    QCOMPARE(entete + curl({url("journal.htm")}), requete(*banc, "GET /journal.htm HTTP/1.0\r\n\r\n"));
    QCOMPARE(entete + curl({url("t_err.htm")}), requete(*banc, "GET /t_err.htm HTTP/1.0\r\n\r\n"));
    // With its header, as it came: one request by curl -i.
    QVERIFY(curl({"-i", url("t_err.htm")}).startsWith(entete));
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
}

void TestTls::versions_et_texte_clair_refuses_data()
{
    QTest::addColumn<QStringList>("arguments");  // curl's; empty: plain text on the TLS port
    QTest::newRow("TLS 1.1 at most") << QStringList{"--tlsv1.0", "--tls-max", "1.1"};
    QTest::newRow("plain text") << QStringList();
}

// A refused version or plain text on the TLS port: closed unanswered, one entry for
// that connection, and the next client is served.
void TestTls::versions_et_texte_clair_refuses()
{
    QFETCH(QStringList, arguments);
    QVERIFY(demarre_avec_tls());
    if (arguments.isEmpty()) {
        Client client(*banc, port_tls);
        client.envoie("GET /domotique.htm HTTP/1.0\r\n\r\n");
        QVERIFY(!client.lit_jusqu_a_fermeture().contains("HTTP/1.0 200"));
        QVERIFY(client.ferme_par_serveur());
    } else {
        int code = 0;
        QCOMPARE(curl(arguments + QStringList{url("t_err.htm")}, &code), QByteArray());
        QVERIFY(code != 0);
    }
    QVERIFY(banc->attends([&] { return !banc->entrees_erreurs().isEmpty(); }));
    const QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 1);
    QVERIFY2(entrees[0].startsWith("HTTP-serveur_tls error  ") && !entrees[0].contains(u'\n'), qPrintable(entrees[0]));
    QVERIFY(curl({url("t_err.htm")}).startsWith("<html>"));
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
}

// A client that stops in the middle of its handshake is closed as a silent one, after
// the same 50 ticks, with no entry.
void TestTls::poignee_de_main_inachevee()
{
    QVERIFY(demarre_avec_tls());
    Client client(*banc, port_tls);
    // The first bytes of a TLS record carrying a ClientHello, and no more.
    client.envoie(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 3; }));
    QCOMPARE(client.lit_jusqu_a_fermeture(3000), QByteArray());
    QVERIFY(client.ferme_par_serveur());
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// More clients than the bound on handshakes start one and stall: the oldest are closed
// as silent ones (no answer, no entry) and the others wait on, while a plain request and
// a TLS request are still answered.
void TestTls::poignees_inachevees_bornees()
{
    constexpr int bornees = 1024;
    constexpr int clients = 1100;
    rlimit limite{};
    ::getrlimit(RLIMIT_NOFILE, &limite);
    const rlim_t avant = limite.rlim_cur;
    if (limite.rlim_max < rlim_t(2 * clients + 256))
        QSKIP("the descriptor limit is too low for this test");
    limite.rlim_cur = std::max<rlim_t>(avant, 2 * clients + 256);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limite), 0);
    QVERIFY(demarre_avec_tls());
    std::vector<int> fds;
    const auto ferme_tout = [&] {
        for (const int fd : fds)
            ::close(fd);
        fds.clear();
        limite.rlim_cur = avant;
        ::setrlimit(RLIMIT_NOFILE, &limite);
    };
    const auto fin = qScopeGuard(ferme_tout);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<uint16_t>(port_tls));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The first bytes of a TLS record carrying a ClientHello, and no more.
    const QByteArray debut("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (int i = 0; i < clients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        fds.push_back(fd);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&adresse), sizeof adresse), 0);
        QCOMPARE(::send(fd, debut.constData(), size_t(debut.size()), MSG_NOSIGNAL), ssize_t(debut.size()));
        if (i % 32 == 31)
            banc->pompe();
    }
    // Closed by the server: the end of the stream or a reset, and nothing else.
    const auto fermee = [](int fd) {
        char c;
        const ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT);
        return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };
    const auto fermees = [&] { return int(std::count_if(fds.begin(), fds.end(), fermee)); };
    QVERIFY(banc->attends([&] { return fermees() >= clients - bornees; }, 10000));
    banc->attends([] { return false; }, 200);
    for (int i = 0; i < clients; ++i)
        QVERIFY2(fermee(fds[size_t(i)]) == (i < clients - bornees), qPrintable(QString::number(i)));
    QVERIFY(requete(*banc, "GET /t_err.htm HTTP/1.0\r\n\r\n").startsWith(entete));
    QVERIFY(curl({url("t_err.htm")}).startsWith("<html>"));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
}

// A client that reads the page to its end, then drops the connection without a
// close_notify of its own (as browsers do): an ordinary end, nothing logged.
void TestTls::client_qui_coupe_sans_close_notify()
{
    QVERIFY(demarre_avec_tls());
    const QString script = QStringLiteral("import socket, ssl, sys\n") + jusqu_a_la_fin + QStringLiteral(
        "c = ssl.create_default_context(cafile=sys.argv[1])\n"
        "for _ in range(3):\n"
        "    s = c.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[2]))), server_hostname='127.0.0.1')\n"
        "    s.sendall(b'GET /t_err.htm HTTP/1.0\\r\\n\\r\\n')\n"
        "    r = jusqu_a_la_fin(s)\n"
        "    socket.socket.close(s)\n"
        "print('ok' if r.startswith(b'HTTP/1.0 200 OK ') else 'ko')\n");
    int code = 0;
    const QByteArray sortie = lance(*banc, "python3", {"-c", script, banc->chemin("torvane.crt"), QString::number(port_tls)},
                                    &code);
    QCOMPARE(sortie.trimmed(), QByteArray("ok"));
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
}

// Sessions resumed from the server's tickets, in TLS 1.3 and 1.2, with no session
// kept by the server; a request in several records, some of them arriving together,
// read whole and answered as one in one record.
void TestTls::sessions_reprises_et_requete_en_morceaux()
{
    QVERIFY(demarre_avec_tls());
    const QString script = QStringLiteral("import socket, ssl, sys\n") + jusqu_a_la_fin + QStringLiteral(
        "def demande(c, session, morceaux):\n"
        "    s = c.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[2]))),\n"
        "                      server_hostname='127.0.0.1', session=session)\n"
        "    for m in morceaux:\n"
        "        s.send(m)\n"
        "    r = jusqu_a_la_fin(s)\n"
        "    reprise, session = s.session_reused, s.session\n"
        "    s.close()\n"
        "    return r, reprise, session\n"
        "for version in (ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_2):\n"
        "    c = ssl.create_default_context(cafile=sys.argv[1])\n"
        "    c.minimum_version = c.maximum_version = version\n"
        "    r1, p1, s = demande(c, None, [b'GET /t_err.htm HTTP/1.0\\r\\n\\r\\n'])\n"
        "    r2, p2, s = demande(c, s, [b'GET /t_', b'err.htm HTTP/1.0\\r\\n', b'\\r\\n'])\n"
        "    r3, p3, s = demande(c, s, [b'GET /t_err.htm HTTP/1.0\\r\\n\\r\\n'])\n"
        "    print(version.name, p1, p2, p3, r1 == r2 == r3 and r1.startswith(b'HTTP/1.0 200 OK '))\n");
    int code = 0;
    const QByteArray sortie = lance(*banc, "python3", {"-c", script, banc->chemin("torvane.crt"), QString::number(port_tls)},
                                    &code);
    QCOMPARE(sortie, QByteArray("TLSv1_3 False True True True\nTLSv1_2 False True True True\n"));
    QCOMPARE(code, 0);
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
}

// A certificate and key replaced on disk are taken at the next tick: the next
// handshake sees the new certificate, the old one is refused by a client that trusts
// only the new.
void TestTls::certificat_renouvele()
{
    QVERIFY(demarre_avec_tls());
    QTemporaryDir neuf;
    QVERIFY(fabrique_paire(neuf.path()));
    const QString ancienne = banc->s.tls.empreinte;
    for (const char *nom : {"torvane.crt", "torvane.key"}) {
        QFile::remove(banc->chemin(nom));
        QVERIFY(QFile::copy(neuf.filePath(nom), banc->chemin(nom)));
    }
    verifie_certificat(banc->s);
    QVERIFY(banc->s.tls.empreinte != ancienne);
    QCOMPARE(banc->s.tls.empreinte, empreinte_de(neuf.filePath("torvane.crt")));
    int code = 0;
    QVERIFY(lance(*banc, "curl", {"-s", "--cacert", neuf.filePath("torvane.crt"), url("t_err.htm")}, &code)
                .startsWith("<html>"));
    QCOMPARE(code, 0);
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// A renewal that does not load (a key of another pair, then no key at all) keeps the
// pair in use, and is logged once for each state of the files.
void TestTls::renouvellement_casse_garde_l_ancien()
{
    QVERIFY(demarre_avec_tls());
    const QString empreinte = banc->s.tls.empreinte;
    QTemporaryDir autre;
    QVERIFY(fabrique_paire(autre.path()));
    QFile::remove(banc->chemin("torvane.key"));
    QVERIFY(QFile::copy(autre.filePath("torvane.key"), banc->chemin("torvane.key")));
    verifie_certificat(banc->s);
    verifie_certificat(banc->s);
    QCOMPARE(banc->s.tls.empreinte, empreinte);
    QVERIFY(curl({url("t_err.htm")}).startsWith("<html>"));
    QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 1);
    QVERIFY2(entrees[0].startsWith("certificat renouvelé refusé, l'ancien reste en service : la clé "),
             qPrintable(entrees[0]));
    QFile::remove(banc->chemin("torvane.key"));
    verifie_certificat(banc->s);
    verifie_certificat(banc->s);
    entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 2);
    QVERIFY2(entrees[1].contains(" absent"), qPrintable(entrees[1]));
    QVERIFY(curl({url("t_err.htm")}).startsWith("<html>"));
}

// Neither file of the pair is served, by its name in any letter case or by another
// name of the same file.
void TestTls::paire_jamais_servie()
{
    // The pair lives in a folder of its own; a symbolic link from the program folder
    // names it.
    QDir(banc->dossier.path()).mkdir("paire");
    QVERIFY(fabrique_paire(banc->chemin("paire"), "cert.pem", "cle.pem"));
    QVERIFY(fabrique_paire(banc->dossier.path()));
    QVERIFY(QFile::link(banc->chemin("paire/cle.pem"), banc->chemin("cle_lien.txt")));
    port_tls = port_libre();
    QVERIFY(banc->demarre("port_tls=" + QByteArray::number(port_tls)
                          + "\r\ncertificat=paire/cert.pem\r\ncle privee=paire/cle.pem\r\n"));
    QVERIFY(banc->s.tls.ecoute);
    for (const char *nom : {"torvane.crt", "TORVANE.KEY", "torvane.key", "cle_lien.txt"})
        QVERIFY2(requete(*banc, QByteArray("GET /") + nom + " HTTP/1.0\r\n\r\n").contains("Demande refus"), nom);
    // The configured names are refused in any letter case, the certificate too (a file
    // of that name beside the program, here a copy of the certificate alone).
    QVERIFY(QFile::copy(banc->chemin("paire/cert.pem"), banc->chemin("CERT.pem")));
    for (const char *nom : {"CERT.pem", "cert.PEM"})
        QVERIFY2(requete(*banc, QByteArray("GET /") + nom + " HTTP/1.0\r\n\r\n").contains("Demande refus"), nom);
}

// A server certificate of the home's authority close to its end is renewed at the
// start, signed by the same authority: a client that trusts only the authority takes
// the server before and after. The authority's certificate is offered on both ports
// with its content type, its key never; the start-up says where and its fingerprint.
void TestTls::autorite_offerte_et_renouvellement()
{
    const QString ici = banc->dossier.path();
    QVERIFY(fabrique_autorite_et_paire(ici, 10));
    QVERIFY(openssl(ici, {"verify", "-CAfile", "torvane-ca.crt", "torvane.crt"}));
    QVERIFY(!valable_encore(ici, 30));
    const QString avant = empreinte_de(banc->chemin("torvane.crt"));
    const QByteArray cle_avant = banc->lit("torvane.key");
    port_tls = port_libre();
    QVERIFY(banc->demarre("port_tls=" + QByteArray::number(port_tls) + "\r\n"));
    QVERIFY(banc->s.tls.ecoute);
    // Renewed before it was loaded: the same key, the same authority, 825 days.
    QVERIFY(valable_encore(ici, 800));
    QVERIFY(!valable_encore(ici, 830));
    QVERIFY(openssl(ici, {"verify", "-CAfile", "torvane-ca.crt", "torvane.crt"}));
    QCOMPARE(banc->lit("torvane.key"), cle_avant);
    QVERIFY(empreinte_de(banc->chemin("torvane.crt")) != avant);
    QCOMPARE(banc->s.tls.empreinte, empreinte_de(banc->chemin("torvane.crt")));
    const QStringList arguments{"-s", "--cacert", banc->chemin("torvane-ca.crt"), "--max-time", "8"};
    int code = -1;
    QCOMPARE(lance(*banc, "curl", arguments + QStringList{url("t_err.htm")}, &code),
             requete(*banc, "GET /t_err.htm HTTP/1.0\r\n\r\n").mid(entete.size()));
    QCOMPARE(code, 0);
    // The authority, on both ports, with the type that makes a phone install it.
    const QByteArray autorite = banc->lit("torvane-ca.crt");
    QCOMPARE(requete(*banc, "GET /torvane-ca.crt HTTP/1.0\r\n\r\n"),
             "HTTP/1.0 200 OK \r\nContent-Type: application/x-x509-ca-cert\r\n\r\n" + autorite);
    QCOMPARE(lance(*banc, "curl", arguments + QStringList{"-i", url("torvane-ca.crt")}),
             "HTTP/1.0 200 OK \r\nContent-Type: application/x-x509-ca-cert\r\n\r\n" + autorite);
    for (const char *nom : {"torvane-ca.key", "TORVANE-CA.KEY", "torvane.key"})
        QVERIFY2(requete(*banc, QByteArray("GET /") + nom + " HTTP/1.0\r\n\r\n").contains("Demande refus"), nom);
    const QStringList faits = faits_tls(banc->s);
    QVERIFY2(faits.contains("autorité à installer sur les téléphones : http://" + adresses_ipv4().value(0, "127.0.0.1")
                            + ":" + QString::number(banc->port()) + "/torvane-ca.crt"),
             qPrintable(faits.join(u'|')));
    QVERIFY(faits.contains("empreinte de l'autorité (SHA-256) : " + empreinte_de(banc->chemin("torvane-ca.crt"))));
    QCOMPARE(banc->entrees_erreurs().size(), 3);  // the three refusals
}

// A certificate close to its end that cannot be renewed (here the authority's key is
// gone) goes on being served; one error-log line a day says why.
void TestTls::renouvellement_impossible_dit_pourquoi()
{
    const QString ici = banc->dossier.path();
    QVERIFY(fabrique_autorite_et_paire(ici, 10));
    QVERIFY(QFile::remove(banc->chemin("torvane-ca.key")));
    const QByteArray certificat = banc->lit("torvane.crt");
    port_tls = port_libre();
    QVERIFY(banc->demarre("port_tls=" + QByteArray::number(port_tls) + "\r\n"));
    QVERIFY(banc->s.tls.ecoute);
    QCOMPARE(banc->lit("torvane.crt"), certificat);
    // Ten days from the pair's making, or a second less.
    const QStringList premieres = banc->entrees_erreurs();
    QCOMPARE(premieres.size(), 1);
    const QString ligne = premieres.first();
    QVERIFY2(ligne == "certificat " + banc->chemin("torvane.crt") + " : il reste 9 jours, pas de renouvellement : "
                          "clé de l'autorité " + banc->chemin("torvane-ca.key") + " absente ou illisible"
                 || ligne == "certificat " + banc->chemin("torvane.crt") + " : il reste 10 jours, pas de renouvellement : "
                             "clé de l'autorité " + banc->chemin("torvane-ca.key") + " absente ou illisible",
             qPrintable(ligne));
    // The minute's tick looks again only a day later.
    regarde_renouvellement(banc->s);
    banc->instant += std::chrono::hours(23);
    regarde_renouvellement(banc->s);
    QCOMPARE(banc->entrees_erreurs().size(), 1);
    banc->instant += std::chrono::hours(1);
    regarde_renouvellement(banc->s);
    QCOMPARE(banc->entrees_erreurs(), (QStringList{ligne, ligne}));
    int code = -1;
    lance(*banc, "curl", {"-s", "--cacert", banc->chemin("torvane-ca.crt"), "--max-time", "8", url("t_err.htm")}, &code);
    QCOMPARE(code, 0);
}

void TestTls::ecouteur_refuse_data()
{
    QTest::addColumn<QByteArray>("reglage");   // port_tls, or a pair's state: "sans cle", "cle etrangere"
    QTest::addColumn<QString>("message");      // the start of the message; empty: none
    QTest::newRow("same port as the plain one") << QByteArray("meme") << "le port TLS ";
    QTest::newRow("out of range") << QByteArray("70000") << "le port TLS 70000 est refusé";
    QTest::newRow("zero: off") << QByteArray("0") << QString();
    QTest::newRow("key missing") << QByteArray("sans cle") << "pas d'adresse sûre : clé ";
    QTest::newRow("key of another pair") << QByteArray("cle etrangere") << "pas d'adresse sûre : la clé ";
}

// A TLS listener that cannot run says why (or nothing for 0) and stays off; the plain
// port serves all the same.
void TestTls::ecouteur_refuse()
{
    QFETCH(QByteArray, reglage);
    QFETCH(QString, message);
    QVERIFY(fabrique_paire(banc->dossier.path()));
    QByteArray port = QByteArray::number(port_libre());
    if (reglage == "sans cle") {
        QFile::remove(banc->chemin("torvane.key"));
    } else if (reglage == "cle etrangere") {
        QTemporaryDir autre;
        QVERIFY(fabrique_paire(autre.path()));
        QFile::remove(banc->chemin("torvane.key"));
        QVERIFY(QFile::copy(autre.filePath("torvane.key"), banc->chemin("torvane.key")));
    } else if (reglage != "meme") {
        port = reglage;
    }
    if (reglage == "meme") {
        const int commun = port_libre();
        banc->ecrit("torvane.ini", "[WEB]\r\nport_ecoute=" + QByteArray::number(commun) + "\r\nport_tls="
                                        + QByteArray::number(commun) + "\r\n");
        QVERIFY(demarrage(banc->s, banc->dossier.path()));
    } else {
        QVERIFY(banc->demarre("port_tls=" + port + "\r\n"));
    }
    QVERIFY(!banc->s.tls.ecoute);
    if (message.isEmpty())
        QVERIFY(banc->messages.isEmpty());
    else
        QVERIFY2(banc->messages.size() == 1 && banc->messages[0].startsWith(message), qPrintable(banc->messages.join(u'|')));
    QVERIFY(requete(*banc, "GET /t_err.htm HTTP/1.0\r\n\r\n").startsWith(entete));
}

// A settings file that never named the TLS keys stays as it was through a save.
void TestTls::reglages_intacts_sans_tls()
{
    QVERIFY(banc->demarre("formule secrete=2*3\r\n"));
    const QByteArray avant = banc->lit("torvane.ini");
    enregistre_reglages(banc->s);
    QCOMPARE(banc->lit("torvane.ini"), avant);
    QVERIFY(!avant.contains("port_tls") && !avant.contains("certificat") && !avant.contains("proxys"));
    // Named once, they are written back as they were read.
    banc->ecrit("torvane.ini", avant + "port_tls=8443\r\ncle privee=ailleurs.key\r\n");
    lit_reglages(banc->s);
    enregistre_reglages(banc->s);
    QVERIFY(banc->lit("torvane.ini").endsWith("port_tls=8443\r\ncle privee=ailleurs.key\r\n"));
}

TORVANE_TEST_MAIN(TestTls)
#include "tst_tls.moc"
