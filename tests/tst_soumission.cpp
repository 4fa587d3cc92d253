// The road of one command: page, submission, confirmation, real launch, journals and
// the journal page.
#include "support/principal.h"
#include "access/code_acces.h"
#include "commands/catalogue.h"
#include "commands/executions.h"
#include "commands/page_executions.h"
#include "commands/soumission.h"
#include "core/connexions.h"
#include "core/serveur.h"
#include "journal/journaux.h"
#include "platform/processus/enfants.h"
#include "platform/processus/lanceur.h"
#include "platform/processus/verification.h"
#include "serveur/demarrage.h"
#include "support/attendus.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Processes that are this process's zombies.
int zombies()
{
    int n = 0;
    const QString moi = QString::number(::getpid());
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> champs = f.readAll().split(')').value(1).trimmed().split(' ');
        if (champs.size() > 1 && champs[0] == "Z" && champs[1] == moi.toLatin1())
            ++n;
    }
    return n;
}

} // namespace

class TestSoumission : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void bonne_reponse_lance_et_journalise();
    void referent_avec_requete_data();
    void referent_avec_requete();
    void mauvaise_reponse_refusee();
    void code_deja_utilise();
    void meme_formulaire_renvoye_data();
    void meme_formulaire_renvoye();
    void lecture_du_code_data();
    void lecture_du_code();
    void appareil_hors_catalogue_data();
    void appareil_hors_catalogue();
    void commande_non_lancee_data();
    void commande_non_lancee();
    void acces_refuse_hors_superutilisateur();
    void aucun_descripteur_herite_ni_zombie();
    void lance_dans_un_etat_propre();
    void echec_au_lancement_apres_les_verifications();
    void soumission_imbriquee_garde_son_appareil();
    void fin_des_commandes_data();
    void fin_des_commandes();
    void fin_apres_le_changement_de_mois();
    void les_deux_journaux_a_la_meme_seconde();
    void mille_commandes_qui_se_chevauchent();
    void issues_dans_l_ordre_des_lancements();
    void fin_non_ecrite_sur_la_sortie_d_erreur();
    void sortie_montree_en_texte_data();
    void sortie_montree_en_texte();
    void page_journal();
    void journal_au_dela_du_plafond();
    void journal_de_cinquante_megaoctets();
    void journal_sans_entree_data();
    void journal_sans_entree();
    void formats_du_journal();

private:
    std::unique_ptr<Banc> banc;
    // Asks for the command page and returns the right answer to its code.
    int bonne_reponse();
    void commande(const QString &nom, const QByteArray &script);
};

void TestSoumission::init()
{
    banc = std::make_unique<Banc>();
    commande("marque.bat", "#!/bin/sh\necho lance > marque.txt\n");
    QVERIFY(banc->demarre("formule secrete=1+2*3\r\n"));
}

void TestSoumission::cleanup()
{
    banc.reset();
}

void TestSoumission::commande(const QString &nom, const QByteArray &script)
{
    banc->ecrit("actions/" + nom, script);
    QFile::setPermissions(banc->chemin("actions/" + nom), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int TestSoumission::bonne_reponse()
{
    const QByteArray page = requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    const QString code = banc->s.acces.code_emis;
    if (!page.contains(code.toLatin1()))
        return -1;
    return evalue_formule(banc->s.reglages.formule, code);
}

void TestSoumission::bonne_reponse_lance_et_journalise()
{
    const int reponse = bonne_reponse();
    const QByteArray confirmation = requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse)));
    QCOMPARE(confirmation, entete + page_confirmation("marque.bat", 1).toLatin1());
    // The words and links of the confirmation, in their order, on a page made for a
    // phone: its language and charset declared, no fixed width.
    qsizetype depuis = 0;
    for (const QByteArray &morceau :
         {QByteArray("<html lang=\"fr\">"), QByteArray("charset=iso-8859-1"),
          QByteArray("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
          QByteArray("<title>commande effectu\xe9" "e</title>"),
          QByteArray("<p><b>Votre commande : </b>  commande: marque.bat<b>&nbsp;&nbsp;&nbsp;&nbsp;a \xe9t\xe9 prise en "
                     "compte</b>"),
          QByteArray("<a href=\"etat.htm?n=1\">Suivre l'ex\xe9" "cution</a>"),
          QByteArray("<a href=\"domotique.htm\">nouvelle commande </a>"), QByteArray("<a href=\"journal.htm\">journal </a>"),
          QByteArray("</body></html>")}) {
        const qsizetype ici = confirmation.indexOf(morceau, depuis);
        QVERIFY2(ici >= 0, morceau.constData());
        depuis = ici + morceau.size();
    }
    QVERIFY(!confirmation.contains("width=\"400\"") && !confirmation.contains("bgcolor"));
    // The command runs on its own: its file may exist before its line is in it.
    QVERIFY(banc->attends([&] { return banc->lit("actions/marque.txt") == "lance\n"; }));
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.txt")), ligne_journal("                  OK", "marque.bat"));
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.htm")), "<br>" + ligne_journal("                  OK", "marque.bat"));
    QCOMPARE(banc->s.fenetre.Label4, QStringLiteral("marque.bat"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
    QVERIFY(banc->s.acces.code_emis.isEmpty());
}

void TestSoumission::referent_avec_requete_data()
{
    QTest::addColumn<QByteArray>("referent");
    QTest::newRow("shared link") << QByteArray("http://h:8015/domotique.htm?fbclid=IwAR0x");
    QTest::newRow("empty query") << QByteArray("http://h:8015/domotique.htm?");
    QTest::newRow("bare address with a query") << QByteArray("http://h:8015/?x=1");
}

// The form sent from the command page reached with a query counts as sent from it.
void TestSoumission::referent_avec_requete()
{
    QFETCH(QByteArray, referent);
    const int reponse = bonne_reponse();
    QVERIFY(requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse), referent))
                .contains("a \xe9t\xe9 prise en compte"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

void TestSoumission::mauvaise_reponse_refusee()
{
    const int reponse = bonne_reponse();
    const QByteArray demande = soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse + 1));
    const QByteArray page = requete(*banc, demande);
    QVERIFY(page.startsWith(entete + "<html>"));
    QVERIFY(page.contains("Demande refus"));
    const QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 1);
    const QString requete_texte = QString::fromLatin1(demande);
    QCOMPARE(entrees[0], "code non accepté " + requete_texte.left(20) + " ......\r\n" + requete_texte.right(50)
                             + "\r\nmarque.bat  " + QString::number(reponse + 1) + "      " + QString::number(reponse + 1));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("     NOK_erreur code", "marque.bat"));
    QVERIFY(!QFile::exists(banc->chemin("actions/marque.txt")));
}

// A used code answers nothing but the same form sent again: a wrong answer, or no page
// asked at all, is refused.
void TestSoumission::code_deja_utilise()
{
    const int reponse = bonne_reponse();
    QVERIFY(requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse)))
                .contains("a \xe9t\xe9 prise en compte"));
    QVERIFY(requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse + 1)))
                .contains("Demande refus"));
    banc->instant += 2s;  // past that wrong answer's pause
    // No page asked: a response of 0 is refused too.
    QVERIFY(requete(*banc, soumission_http("Device=marque.bat&Code=0")).contains("Demande refus"));
    QCOMPARE(banc->entrees_erreurs().size(), 2);
}

void TestSoumission::meme_formulaire_renvoye_data()
{
    QTest::addColumn<int>("secondes");      // after the acceptance
    QTest::addColumn<QByteArray>("source"); // the second sending's address
    QTest::addColumn<bool>("page_entre");   // that address asked for a new page meanwhile
    QTest::addColumn<bool>("repetition");   // answered as the same form again
    QTest::newRow("double tap") << 0 << QByteArray("127.0.0.1") << false << true;
    QTest::newRow("reload at 59 s") << 59 << QByteArray("127.0.0.1") << false << true;
    QTest::newRow("after a new page") << 10 << QByteArray("127.0.0.1") << true << true;
    QTest::newRow("at 60 s") << 60 << QByteArray("127.0.0.1") << false << false;
    QTest::newRow("another address") << 1 << QByteArray("127.0.0.2") << false << false;
}

// The same form sent again by the same address within 60 s (a double tap, a reload of
// the confirmation with resend) is confirmed again, saying so: nothing is launched,
// journalled or logged, no pause starts and a newer page's code stays outstanding.
// Later, or from another address, it is a used code.
void TestSoumission::meme_formulaire_renvoye()
{
    QFETCH(int, secondes);
    QFETCH(QByteArray, source);
    QFETCH(bool, page_entre);
    QFETCH(bool, repetition);
    commande("compte.bat", "#!/bin/sh\necho x >> compte.txt\n");
    charge_commandes(banc->s);
    const int reponse = bonne_reponse();
    const QByteArray demande = soumission_http("Device=compte.bat&Code=" + QByteArray::number(reponse));
    QVERIFY(requete(*banc, demande).contains("a \xe9t\xe9 prise en compte"));
    QVERIFY(banc->attends([&] { return banc->lit("actions/compte.txt") == "x\n"; }));
    banc->instant += std::chrono::seconds(secondes);
    QString nouveau_code;
    // A newer page whose code the old answer does not answer (one it answers makes the
    // same form a new command).
    if (page_entre) {
        int nouvelle = bonne_reponse();
        for (int essai = 0; essai < 100 && nouvelle == reponse; ++essai)
            nouvelle = bonne_reponse();
        QVERIFY(nouvelle != reponse);
        nouveau_code = banc->s.acces.code_emis;
    }
    const QByteArray page = requete(*banc, demande, 5000, source.constData());
    const QByteArray journal = ligne_journal("                  OK", "compte.bat");
    if (repetition) {
        QCOMPARE(page, entete + page_deja_prise("compte.bat", banc->s.executions.dernier).toLatin1());
        QVERIFY(page.contains("a d\xe9j\xe0 \xe9t\xe9 prise en compte"));
        QVERIFY(banc->entrees_erreurs().isEmpty());
        QVERIFY(banc->s.pauses.entrees.empty());
        QCOMPARE(banc->s.acces.code_emis, nouveau_code);
    } else {
        QVERIFY(page.contains("Demande refus"));
        QCOMPARE(banc->entrees_erreurs().size(), 1);
        QVERIFY(banc->entrees_erreurs()[0].startsWith("code non accept"));
    }
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.txt")),
             repetition ? journal : journal + ligne_journal("     NOK_erreur code", "compte.bat"));
    QTest::qWait(100);
    QCOMPARE(banc->lit("actions/compte.txt"), QByteArray("x\n"));
}

void TestSoumission::lecture_du_code_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("decalage");   // added to the right answer; -1000: refused outright
    QTest::addColumn<bool>("accepte");
    QTest::newRow("suivi d'un champ") << QByteArray("%1&x=1") << 0 << true;
    QTest::newRow("entre espaces") << QByteArray("  %1  ") << 0 << true;
    QTest::newRow("moitie vers le pair") << QByteArray("%1.5") << 0 << true; // accepted when the answer is even
    QTest::newRow("lettres") << QByteArray("abc") << -1000 << false;
    QTest::newRow("vide") << QByteArray("") << -1000 << false;
}

void TestSoumission::lecture_du_code()
{
    QFETCH(QByteArray, code);
    QFETCH(int, decalage);
    QFETCH(bool, accepte);
    const int reponse = bonne_reponse() + (decalage == -1000 ? 0 : decalage);
    const QByteArray texte = code.replace("%1", QByteArray::number(reponse));
    if (texte.endsWith(".5")) // x.5 reads as x only for an even x, as x + 1 otherwise
        accepte = reponse % 2 == 0;
    const QByteArray page = requete(*banc, soumission_http("Device=marque.bat&Code=" + texte));
    QCOMPARE(page.contains("prise en compte"), accepte);
}

void TestSoumission::appareil_hors_catalogue_data()
{
    QTest::addColumn<QByteArray>("appareil");
    QTest::newRow("inconnu") << QByteArray("autre.bat");
    QTest::newRow("chemin") << QByteArray("../torvane.ini");
    QTest::newRow("absolu") << QByteArray("/bin/sh");
    QTest::newRow("metacaracteres") << QByteArray("marque.bat;touch${IFS}pwned");
    QTest::newRow("balise") << QByteArray("<b>\"x\">y");
    QTest::newRow("vide") << QByteArray("");
}

// The right answer with a Device value outside the catalogue is refused; the text
// journal keeps the value as it came, the HTML journal escapes it.
void TestSoumission::appareil_hors_catalogue()
{
    QFETCH(QByteArray, appareil);
    const int reponse = bonne_reponse();
    const QByteArray page = requete(*banc, soumission_http("Device=" + appareil + "&Code=" + QByteArray::number(reponse)));
    QVERIFY(page.contains("Demande refus"));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("     NOK_erreur code", appareil));
    QCOMPARE(banc->lit("journal_2024-03.htm"),
             "<br>" + ligne_journal("     NOK_erreur code", echappe_html(QString::fromLatin1(appareil)).toLatin1()));
    QVERIFY(!QFile::exists(banc->chemin("actions/pwned")));
    QVERIFY(!QFile::exists(banc->chemin("actions/marque.txt")));
}

void TestSoumission::commande_non_lancee_data()
{
    QTest::addColumn<QString>("etat");      // what became of the chosen file or its folder
    QTest::addColumn<QByteArray>("statut"); // the journals' status, right-aligned
    QTest::addColumn<QString>("raison");    // what the page says
    QTest::newRow("file removed") << "absent" << QByteArray("             Erreur2") << "fichier introuvable";
    QTest::newRow("a folder") << "dossier" << QByteArray("            Erreur31")
                              << "ce n'est pas un fichier ordinaire";
    QTest::newRow("folder gone") << "parti" << QByteArray("             Erreur3")
                                 << "dossier des commandes introuvable";
    QTest::newRow("neither executable nor readable") << "illisible" << QByteArray("             Erreur5")
                                                     << QString::fromUtf8("accès refusé");
}

// A right answer whose file cannot be started is told so, with the reason, on a page of
// the confirmation's shape; the journals get "Erreur" and the number; nothing is logged
// and no pause starts.
void TestSoumission::commande_non_lancee()
{
    QFETCH(QString, etat);
    QFETCH(QByteArray, statut);
    QFETCH(QString, raison);
    if (etat == QLatin1String("illisible") && ::geteuid() == 0)
        QSKIP("permissions do not bind the superuser (acces_refuse_hors_superutilisateur checks it)");
    const QString fichier = banc->chemin("actions/marque.bat");
    if (etat == QLatin1String("absent")) {
        QFile::remove(fichier);
    } else if (etat == QLatin1String("dossier")) {
        QFile::remove(fichier);
        QVERIFY(QDir().mkdir(fichier));
    } else if (etat == QLatin1String("parti")) {
        banc->s.reglages.rep_commandes = banc->chemin("parti/");
    } else {
        QVERIFY(QFile::setPermissions(fichier, QFileDevice::Permissions()));
    }
    const int reponse = bonne_reponse();
    const QByteArray page = requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse)));
    QCOMPARE(page, entete + page_non_lancee("marque.bat", raison).toLatin1());
    QVERIFY(page.contains("La commande n'a pas pu \xeatre lanc\xe9" "e</b> : "));
    QVERIFY(page.contains("<a href=\"journal.htm\">") && page.contains("<a href=\"domotique.htm\">"));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal(statut, "marque.bat"));
    QCOMPARE(banc->lit("journal_2024-03.htm"), "<br>" + ligne_journal(statut, "marque.bat"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
    QVERIFY(banc->s.pauses.entrees.empty());
    // Sent again, it says the same, and writes nothing more.
    QCOMPARE(requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse))), page);
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal(statut, "marque.bat"));
}

// The check before the start, as an ordinary user meets it: a file neither executable
// nor readable, or one in a folder that user cannot enter, is denied.
void TestSoumission::acces_refuse_hors_superutilisateur()
{
    if (::geteuid() != 0)
        QSKIP("needs the superuser to become another user");
    QTemporaryDir d;
    QVERIFY(QFile::setPermissions(d.path(), QFileDevice::Permissions(0x7755)));
    QFile f(d.filePath("ferme.bat"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(QFile::setPermissions(f.fileName(), QFileDevice::Permissions()));
    QVERIFY(QDir(d.path()).mkdir("prive"));
    QVERIFY(QFile::setPermissions(d.filePath("prive"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const pid_t enfant = ::fork();
    if (enfant == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        const int a = verifie_fichier(d.path(), "ferme.bat");
        const int b = verifie_fichier(d.filePath("prive"), "x.bat");
        ::_exit(a == 5 && b == 5 ? 0 : 10 + a);
    }
    int etat = 0;
    QCOMPARE(::waitpid(enfant, &etat, 0), enfant);
    QVERIFY(WIFEXITED(etat));
    QCOMPARE(WEXITSTATUS(etat), 0);
}

void TestSoumission::aucun_descripteur_herite_ni_zombie()
{
    commande("fds.bat", "#!/bin/sh\nexec ls /proc/self/fd > fds.txt\n");
    banc->s.catalogue.liste_commandes[0] = "fds.bat";
    banc->s.catalogue.nb_commandes = 1;
    Client tenu(*banc, banc->port()); // a client connection held open meanwhile
    const int reponse = bonne_reponse();
    QVERIFY(requete(*banc, soumission_http("Device=fds.bat&Code=" + QByteArray::number(reponse))).contains("prise en compte"));
    QVERIFY(banc->attends([&] { return banc->lit("actions/fds.txt").endsWith("\n"); }));
    QVERIFY(banc->attends([&] { return banc->s.enfants->en_cours() == 0 && zombies() == 0; }));
    // Only the standard descriptors (and the one ls opens to list them).
    const QList<QByteArray> fds = banc->lit("actions/fds.txt").trimmed().split('\n');
    QVERIFY2(fds.size() <= 4, banc->lit("actions/fds.txt").constData());
}

// The command starts as in a fresh session of its own, whatever the server's signals:
// no signal ignored or blocked, its own session, the commands folder as working
// directory, stdin from /dev/null.
void TestSoumission::lance_dans_un_etat_propre()
{
    // Read by the shell's builtins: the shell blocks every signal while it makes a child.
    commande("etat.bat", "#!/bin/sh\n"
                         "while read -r ligne; do case $ligne in Sig[BI]*) echo \"$ligne\";; esac; done "
                         "< /proc/$$/status > etat.txt\n"
                         "read -r pid comm st pp pg session reste < /proc/$$/stat\n"
                         "[ \"$session\" = \"$$\" ] && echo session >> etat.txt\n"
                         "pwd >> etat.txt\n"
                         "readlink /proc/$$/fd/0 >> etat.txt\n");
    banc->s.catalogue.liste_commandes[0] = "etat.bat";
    banc->s.catalogue.nb_commandes = 1;
    // Ignored by the server, blocked on the event thread: neither reaches the command.
    const auto avant = std::signal(SIGUSR2, SIG_IGN);
    sigset_t usr1, masque;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &masque);
    const int reponse = bonne_reponse();
    QVERIFY(requete(*banc, soumission_http("Device=etat.bat&Code=" + QByteArray::number(reponse))).contains("prise en compte"));
    QVERIFY(banc->attends([&] { return banc->lit("actions/etat.txt").endsWith("/dev/null\n"); }));
    pthread_sigmask(SIG_SETMASK, &masque, nullptr);
    std::signal(SIGUSR2, avant);
    const QString dossier = QDir(banc->chemin("actions")).canonicalPath();
    QCOMPARE(QString::fromLocal8Bit(banc->lit("actions/etat.txt")),
             "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nsession\n" + dossier + "\n/dev/null\n");
}

// A start that fails once the checks have passed (here the file is open for writing, so
// its exec is refused) is journalled as "Erreur" and its number, after a confirmation
// that has already left; nothing is left behind, and the next launch works.
void TestSoumission::echec_au_lancement_apres_les_verifications()
{
    QFile ouvert(banc->chemin("actions/marque.bat"));
    QVERIFY(ouvert.open(QIODevice::Append));
    lance_commande(banc->s, "marque.bat");
    banc->s.lanceur->attend_tout();
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.txt")), ligne_journal("            Erreur26", "marque.bat"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
    ouvert.close();
    lance_commande(banc->s, "marque.bat");
    banc->s.lanceur->attend_tout();
    QVERIFY(banc->lit("journal_2024-03.txt").contains(ligne_journal("                  OK", "marque.bat")));
    QVERIFY(banc->attends([&] { return banc->s.enfants->en_cours() == 0 && zombies() == 0; }));
}

// A second submission right behind the first finds the code consumed and journals its
// own Device value; the first still launches its own.
void TestSoumission::soumission_imbriquee_garde_son_appareil()
{
    const int reponse = bonne_reponse();
    Client premier(*banc, banc->port());
    Client second(*banc, banc->port());
    premier.envoie(soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse)));
    second.envoie(soumission_http("Device=autre.bat&Code=" + QByteArray::number(reponse)));
    QVERIFY(premier.lit_jusqu_a_fermeture().contains("prise en compte"));
    QVERIFY(second.lit_au_moins(200).contains("Demande refus"));
    // The launch's entry comes once the launcher has started it.
    QVERIFY(banc->attends([&] {
        return banc->lit("journal_2024-03.txt").contains(ligne_journal("                  OK", "marque.bat"));
    }));
    QVERIFY(banc->lit("journal_2024-03.txt").contains(ligne_journal("     NOK_erreur code", "autre.bat")));
}

void TestSoumission::fin_des_commandes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QByteArray>("statut");  // the end entry's status, right-aligned
    QTest::addColumn<double>("au_moins");    // seconds the command runs at least
    QTest::newRow("exit 0") << QByteArray("#!/bin/sh\nexit 0\n") << true << QByteArray("          fin code 0") << 0.0;
    QTest::newRow("exit 3") << QByteArray("#!/bin/sh\nexit 3\n") << true << QByteArray("          fin code 3") << 0.0;
    QTest::newRow("killed by SIGKILL") << QByteArray("#!/bin/sh\nkill -9 $$\n") << true
                                       << QByteArray("        fin signal 9") << 0.0;
    QTest::newRow("runs 2 s") << QByteArray("#!/bin/sh\nsleep 2\n") << true << QByteArray("          fin code 0")
                              << 2.0;
    // Its end is its own, not the one of the child it leaves running.
    QTest::newRow("forks a grandchild and exits") << QByteArray("#!/bin/sh\nsleep 3 &\nexit 5\n") << true
                                                  << QByteArray("          fin code 5") << 0.0;
    QTest::newRow("not executable, through /bin/sh") << QByteArray("exit 4\n") << false
                                                     << QByteArray("          fin code 4") << 0.0;
    // The system cannot run an executable file without "#!" itself: a shell takes it.
    QTest::newRow("executable without #!, through /bin/sh") << QByteArray("exit 6\n") << true
                                                            << QByteArray("          fin code 6") << 0.0;
}

// When a launched command ends, both journals get one more entry: how it ended and how
// long it ran, after its launch entry; the journal page shows it.
void TestSoumission::fin_des_commandes()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, executable);
    QFETCH(QByteArray, statut);
    QFETCH(double, au_moins);
    banc->ecrit("actions/marque.bat", script);
    if (!executable)
        QFile::setPermissions(banc->chemin("actions/marque.bat"), QFile::ReadOwner | QFile::WriteOwner);
    const int reponse = bonne_reponse();
    QVERIFY(requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse))).contains("prise en compte"));
    QVERIFY(banc->attends([&] { return banc->lit("journal_2024-03.htm").count("\r\n") == 2; }, 10000));
    const QByteArray lancement = ligne_journal("                  OK", "marque.bat");
    const QByteArray texte = banc->lit("journal_2024-03.txt");
    QVERIFY2(texte.startsWith(lancement), texte.constData());
    const QByteArray fin = texte.mid(lancement.size());
    const QByteArray debut_fin = ligne_journal(statut, "marque.bat en ").chopped(2);
    QVERIFY2(fin.startsWith(debut_fin) && fin.endsWith(" s\r\n"), fin.constData());
    // Seconds with one decimal and a point.
    const QByteArray duree = fin.mid(debut_fin.size()).chopped(4);
    QVERIFY2(QRegularExpression("^[0-9]+\\.[0-9]$").match(QString::fromLatin1(duree)).hasMatch(), duree.constData());
    QVERIFY2(duree.toDouble() >= au_moins - 0.05 && duree.toDouble() < au_moins + 1.5, duree.constData());
    QCOMPARE(banc->lit("journal_2024-03.htm"), "<br>" + lancement + "<br>" + fin);
    QVERIFY(requete(*banc, "GET /journal.htm HTTP/1.1\r\n\r\n").contains("<br>" + fin.chopped(2) + "<hr"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// A command that runs across the month's change: its end goes to the new month.
void TestSoumission::fin_apres_le_changement_de_mois()
{
    banc->ecrit("actions/marque.bat", "#!/bin/sh\nsleep 0.5\n");
    lance_commande(banc->s, "marque.bat");
    banc->s.lanceur->attend_tout();
    banc->maintenant = QDateTime(QDate(2024, 4, 1), QTime(0, 0, 1));
    bascule_mois(banc->s);
    QVERIFY(banc->attends([&] { return !banc->lit("journal_2024-04.txt").isEmpty(); }, 5000));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("                  OK", "marque.bat"));
    const QByteArray avril = banc->lit("journal_2024-04.txt");
    QVERIFY2(avril.startsWith("lundi 1 avril 2024 * 00:00:01  :   ***  " + QByteArray(10, ' ')
                              + "fin code 0  pour  commande : marque.bat en "),
             avril.constData());
    QVERIFY(banc->lit("journal_2024-04.htm").startsWith("<br>lundi 1 avril 2024"));
}

// A clock that moves a second at each reading: an outcome's line shows the same date
// and time in both journals (start, end and refusal alike).
void TestSoumission::les_deux_journaux_a_la_meme_seconde()
{
    banc->s.horloge.maintenant = [this] {
        const QDateTime lu = banc->maintenant;
        banc->maintenant = banc->maintenant.addSecs(1);
        return lu;
    };
    lance_commande(banc->s, "marque.bat");
    banc->s.lanceur->attend_tout();
    QVERIFY(banc->attends([&] { return banc->lit("journal_2024-03.txt").contains(" fin code 0 "); }));
    QVERIFY(journal_refus(banc->s, "NOK_erreur code", "marque.bat"));
    const QList<QByteArray> texte = banc->lit("journal_2024-03.txt").split('\n');
    const QList<QByteArray> html = banc->lit("journal_2024-03.htm").split('\n');
    QCOMPARE(texte.size(), 4);
    QCOMPARE(html.size(), 4);
    QSet<QByteArray> moments;
    for (qsizetype i = 0; i < 3; ++i) {
        QVERIFY(html[i].startsWith("<br>"));
        const QByteArray moment = texte[i].left(texte[i].indexOf("  :   *** "));
        QCOMPARE(html[i].mid(4, moment.size()), moment);
        moments.insert(moment);
    }
    QCOMPARE(moments.size(), 3);
}

// 1,000 launches back to back of a command that runs a second: every end is journalled,
// and no record is left once they have all ended.
void TestSoumission::mille_commandes_qui_se_chevauchent()
{
    banc->ecrit("actions/marque.bat", "#!/bin/sh\nsleep 1\n");
    // Far more than the launcher's queue holds: each waits for room.
    for (int i = 0; i < 1000; ++i)
        lance_commande(banc->s, "marque.bat");
    const bool toutes = banc->attends([&] { return banc->lit("journal_2024-03.txt").count(" fin code 0 ") == 1000; }, 60000);
    QVERIFY2(toutes, QByteArray::number(banc->lit("journal_2024-03.txt").count(" fin code 0 ")) + " ends, "
                         + QByteArray::number(banc->lit("journal_2024-03.txt").count("  OK  pour")) + " launches, "
                         + QByteArray::number(banc->s.enfants->en_cours()) + " children running; " + [&] {
                         QByteArray r;
                         for (const QByteArray &l : banc->lit("journal_2024-03.txt").split('\n'))
                             if (l.contains(" fin ") && !l.contains(" fin code 0 "))
                                 r += l + "|";
                         return r;
                     }());
    QCOMPARE(banc->lit("journal_2024-03.txt").count("  OK  pour"), 1000);
    QCOMPARE(banc->lit("journal_2024-03.htm").count(" fin code 0 "), 1000);
    QCOMPARE(banc->s.enfants->en_cours(), 0);
    QVERIFY(banc->attends([&] { return zombies() == 0; }));
}

// The starts are made by several threads at once, and a start refused by its checks
// is over long before one that makes a child: the outcomes still come back in the
// order the launches were asked for.
void TestSoumission::issues_dans_l_ordre_des_lancements()
{
    commande("vite.bat", "#!/bin/sh\nexit 0\n");
    QStringList demandes, issues;
    for (int i = 0; i < 200; ++i) {
        const QString nom = i % 3 == 0 ? QStringLiteral("vite.bat") : QStringLiteral("absent%1.bat").arg(i);
        demandes << nom;
        while (!banc->s.lanceur->demande(banc->chemin("actions"), nom, {},
                                         [&issues, nom](const Depart &d) { issues << nom + u':' + QString::number(d.resultat); },
                                         {}))
            QCoreApplication::processEvents();
    }
    banc->s.lanceur->attend_tout();
    QCOMPARE(issues.size(), demandes.size());
    for (qsizetype i = 0; i < demandes.size(); ++i)
        QCOMPARE(issues[i], demandes[i] + (demandes[i] == QLatin1String("vite.bat") ? QStringLiteral(":33") : QStringLiteral(":2")));
    QVERIFY(banc->attends([&] { return banc->s.enfants->en_cours() == 0 && zombies() == 0; }));
}

// An end entry whose journal cannot be written goes to standard error, whole; the
// other journal still gets it.
void TestSoumission::fin_non_ecrite_sur_la_sortie_d_erreur()
{
    banc->ecrit("actions/marque.bat", "#!/bin/sh\nsleep 0.2\nexit 7\n");
    lance_commande(banc->s, "marque.bat");
    banc->s.lanceur->attend_tout();
    QVERIFY(QFile::remove(banc->chemin("journal_2024-03.txt")));
    QVERIFY(QDir(banc->dossier.path()).mkdir("journal_2024-03.txt"));
    SortieErreurs sortie;
    QVERIFY(banc->attends([&] { return banc->lit("journal_2024-03.htm").contains(" fin code 7 "); }, 5000));
    QVERIFY2(sortie.texte().startsWith("torvane: entrée du journal texte non écrite : mardi 5 mars 2024 * 14:05:09"
                                       "  :   ***  " + QString(10, u' ') + "fin code 7  pour  commande : marque.bat en "),
             qPrintable(sortie.texte()));
    QVERIFY(sortie.texte().endsWith(" s\r\n"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

void TestSoumission::sortie_montree_en_texte_data()
{
    QTest::addColumn<QByteArray>("octets");    // what the run wrote
    QTest::addColumn<QByteArray>("montre");    // inside <pre>, as the page's Latin-1 bytes
    QTest::addColumn<QByteArray>("avant");     // the count of bytes not shown, when there is one
    QTest::newRow("UTF-8") << QByteArray("volet ferm\xc3\xa9 <ok> & \"fin\"\n") << QByteArray("volet ferm\xe9 &lt;ok&gt; &amp; &quot;fin&quot;\n") << QByteArray();
    QTest::newRow("Latin-1") << QByteArray("volet ferm\xe9\n") << QByteArray("volet ferm\xe9\n") << QByteArray();
    QTest::newRow("controls left out") << QByteArray("\x1b[32mvert\x1b[0m\r\n\tx\n") << QByteArray("[32mvert[0m\n\tx\n") << QByteArray();
    QTest::newRow("a character still being written") << QByteArray("abc\xc3") << QByteArray("abc") << QByteArray();
    // The last 64 KiB: the character that the cut splits is left out.
    QTest::newRow("cut through a character") << QByteArray(10, 'a') + QByteArray("\xc3\xa9") + QByteArray(65535, 'b')
                                            << QByteArray(65535, 'b') << QByteArray("11 octets plus anciens ne sont pas montr\xe9s");
}

// A run's output is shown as text, whatever bytes the command wrote.
void TestSoumission::sortie_montree_en_texte()
{
    QFETCH(QByteArray, octets);
    QFETCH(QByteArray, montre);
    QFETCH(QByteArray, avant);
    banc->ecrit("sorties/7", octets);
    bool connue = false;
    const QByteArray page = page_execution(banc->s, 7, &connue).toLatin1();
    QVERIFY(connue);
    const qsizetype debut = page.indexOf("<pre>") + 5;
    QCOMPARE(page.mid(debut, page.indexOf("</pre>") - debut), montre);
    if (!avant.isEmpty())
        QVERIFY(page.contains("<p>" + avant + "</p>"));
    else
        QVERIFY(!page.contains("plus anciens"));
    page_execution(banc->s, 8, &connue);
    QVERIFY(!connue);
}

void TestSoumission::page_journal()
{
    banc->s.reglages.nom_site = "Chez <moi> & co";
    QVERIFY(journal_texte(banc->s, "OK", "a.bat"));
    QVERIFY(journal_html(banc->s, "OK", "a.bat"));
    QVERIFY(journal_html(banc->s, "Erreur2", "b, c.bat"));
    const QByteArray page = requete(*banc, "GET /journal.htm HTTP/1.1\r\n\r\n");
    QCOMPARE(page, entete + "<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>journal 2024-03  </title>"
                            "<body bgcolor=\"#00FFFF\"></head><body><p><hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">"
                            "   <p align=\"left\"><b><font size=\"4\">Journal Chez <moi> & co  </font></b><br>"
                            "<br>" + ligne_journal("                  OK", "a.bat").chopped(2)
                            + "<br>" + ligne_journal("             Erreur2", "bc.bat").chopped(2)
                            + "<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\"><p>&nbsp;</p></body></html>");
    // The connection closes at once, not after the delayed close.
    QVERIFY(fermetures_armees(banc->s) == 0);
}

// A month's journal past the page's limit: the page shows its last whole entries after
// a line that counts the earlier ones and names the file; the count follows the file
// as it grows, and starts again for a new file under the name.
void TestSoumission::journal_au_dela_du_plafond()
{
    banc->s.page_journal.plafond = 1000;
    QByteArray journal;
    for (int i = 0; i < 100; ++i)
        journal += "<br>entree " + QByteArray::number(i).rightJustified(3, '0') + " fin\r\n";  // 20 bytes each
    banc->ecrit("journal_2024-03.htm", journal);
    const auto page = [&] { return requete(*banc, "GET /journal.htm HTTP/1.1\r\n\r\n"); };
    const QByteArray tete = "<font size=\"4\">Journal ICI  </font></b><br>";
    QByteArray p = page();
    // 1,000 bytes hold the last 50 entries whole.
    QVERIFY2(p.contains(tete + "50 entr\xe9" "es plus anciennes de ce mois ne sont pas montr\xe9" "es ici : le fichier "
                        "journal_2024-03.htm les contient toutes.<br><br>entree 050 fin<br>entree 051 fin"),
             p.constData());
    QVERIFY(p.endsWith("<br>entree 099 fin<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\"><p>&nbsp;</p></body></html>"));
    QVERIFY(!p.contains("entree 049"));
    // The file grows: the count goes on from where it stopped.
    QFile f(banc->chemin("journal_2024-03.htm"));
    QVERIFY(f.open(QIODevice::Append));
    // Two more entries, and a part of one in the window: that part is left out.
    f.write("<br>entree 100 fin\r\n<br>entree 101 fin\r\nx");
    f.close();
    p = page();
    QVERIFY2(p.contains(tete + "53 entr\xe9" "es plus anciennes"), p.constData());
    QVERIFY(p.contains("<br>entree 053 fin<br>") && !p.contains("entree 052"));
    // Another file under the name, shorter than the last count: counted afresh.
    QFile::remove(banc->chemin("journal_2024-03.htm"));
    banc->ecrit("journal_2024-03.htm", journal.left(20 * 51));
    QVERIFY2(page().contains(tete + "1 entr\xe9" "e plus ancienne de ce mois n'est pas montr\xe9" "e ici"), page().constData());
    // At or below the limit, the page is as it always was.
    banc->ecrit("journal_2024-03.htm", journal.left(20 * 50));
    QVERIFY(page().contains(tete + "<br>entree 000 fin<br>entree 001 fin"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// A journal of 50 MB: the page is served without the file ever in memory.
void TestSoumission::journal_de_cinquante_megaoctets()
{
    const auto pic_kb = [] {
        QFile f("/proc/self/status");
        if (!f.open(QIODevice::ReadOnly))
            return -1LL;
        const QByteArray t = f.readAll();
        const qsizetype k = t.indexOf("VmHWM:");
        return k < 0 ? -1LL : t.mid(k + 6, t.indexOf('\n', k) - k - 6).trimmed().split(' ').value(0).toLongLong();
    };
    {
        QFile f(banc->chemin("journal_2024-03.htm"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray bloc = QByteArray("<br>" + ligne_journal("                  OK", "marque.bat")).repeated(10000);
        while (f.size() < 50 << 20)
            f.write(bloc);
    }
    const long long avant = pic_kb();
    const QByteArray page = requete(*banc, "GET /journal.htm HTTP/1.1\r\n\r\n");
    const long long apres = pic_kb();
    QVERIFY(page.contains(" entr\xe9" "es plus anciennes de ce mois ne sont pas montr\xe9" "es ici"));
    QVERIFY(page.size() < (1 << 20) + 4096);
    QVERIFY2(avant > 0 && apres - avant < 16 * 1024, qPrintable(QString("%1 -> %2 kB").arg(avant).arg(apres)));
}

void TestSoumission::journal_sans_entree_data()
{
    QTest::addColumn<QString>("etat");  // what stands under this month's journal name
    QTest::addColumn<bool>("page");     // answered with the page with no entries
    QTest::newRow("no journal yet this month") << "absent" << true;
    QTest::newRow("empty journal") << "vide" << true;
    QTest::newRow("a folder") << "dossier" << false;
    QTest::newRow("a link that leads nowhere") << "lien" << false;
}

// A month with no journal yet shows the page with no entries, like an empty journal,
// never the previous month's journal; a name that stands for something unreadable is
// a fault and ends on the processing-error path.
void TestSoumission::journal_sans_entree()
{
    QFETCH(QString, etat);
    QFETCH(bool, page);
    banc->ecrit("journal_2024-02.htm", "<br>le mois dernier\r\n");
    const QString journal = banc->chemin("journal_2024-03.htm");
    if (etat == QLatin1String("vide"))
        banc->ecrit("journal_2024-03.htm", "");
    else if (etat == QLatin1String("dossier"))
        QVERIFY(QDir().mkdir(journal));
    else if (etat == QLatin1String("lien"))
        QVERIFY(QFile::link(banc->chemin("parti.htm"), journal));
    const QByteArray demande = "GET /journal.htm HTTP/1.1\r\n\r\n";
    const QByteArray reponse = requete(*banc, demande);
    if (page) {
        QCOMPARE(reponse, entete + "<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>journal 2024-03  </title>"
                                   "<body bgcolor=\"#00FFFF\"></head><body><p><hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">"
                                   "   <p align=\"left\"><b><font size=\"4\">Journal ICI  </font></b><br>"
                                   "<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\"><p>&nbsp;</p></body></html>");
        QVERIFY(banc->entrees_erreurs().isEmpty());
        // Showing the page creates no journal.
        QCOMPARE(QFileInfo::exists(journal), etat == QLatin1String("vide"));
    } else {
        QCOMPARE(reponse, QByteArray());
        QCOMPARE(banc->entrees_erreurs(), QStringList{"erreur dans le traitement " + QString::fromLatin1(demande)});
    }
}

void TestSoumission::formats_du_journal()
{
    QCOMPARE(statut_formate(""), QString(22, u' '));
    QCOMPARE(statut_formate("OK"), " " + QString(18, u' ') + "OK ");
    QCOMPARE(statut_formate(QString(20, u'x')), " " + QString(20, u'x') + " ");
    QCOMPARE(statut_formate(QString(25, u'x')), " " + QString(25, u'x') + " ");
    QCOMPARE(echappe_html("&lt;\"<>"), QStringLiteral("&amp;lt;&quot;&lt;&gt;"));
    // A journal that cannot be written fails, and the submission ends on the error path.
    QDir(banc->dossier.path()).mkdir("journal_2024-03.txt");
    QVERIFY(!journal_texte(banc->s, "OK", "x"));
    QVERIFY(journal_html(banc->s, "OK", "x"));
}

TORVANE_TEST_MAIN(TestSoumission)
#include "tst_soumission.moc"
