// The operator windows driven through their real widgets: the main window's fields and
// buttons, the directory chooser's lists and validation, the ends of the program.
#include "core/serveur.h"
#include "platform/texte/message.h"
#include "serveur/demarrage.h"
#include "support/banc.h"
#include "ui/boite_message.h"
#include "ui/controles.h"
#include "ui/fenetre_principale.h"
#include "ui/form_repertoire.h"
#include "ui/repertoire.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// A server in a temporary folder with its main window, built before the start-up as
// the program does. The folder also holds "autres/" with three command files.
struct Poste {
    // The member order matters: the window takes a reference to `banc.s`, so the bench must be
    // constructed before it, and C++ then destroys the window first, while the server it refers to
    // still exists.
    Banc banc;
    FenetrePrincipale fenetre{banc.s};

    // Returns false when the bench refuses to start or the window does not get exposed, so callers
    // wrap it in QVERIFY. `reglages` holds raw settings lines, each ended by "\r\n".
    bool demarre(const QByteArray &reglages = {})
    {
        QDir(banc.dossier.path()).mkpath(QStringLiteral("autres"));
        for (const char *nom : {"x.bat", "y.bat", "z.bat"})
            banc.ecrit(QStringLiteral("autres/") + QLatin1String(nom), "echo\r\n");
        if (!banc.demarre(reglages))
            return false;
        // The window is shown only once the start-up has succeeded. Waiting for exposure matters
        // because the tests click on real widgets and check `isVisible()`.
        fenetre.show();
        return QTest::qWaitForWindowExposed(&fenetre);
    }
    QString appli() const { return banc.s.chemins.rep_appli; }
    // Appends straight to `appli()`, so it relies on `rep_appli` ending with a slash. The result
    // ends with one too, which is the form that Label2 and `rep_commandes` are compared with.
    QString autres() const { return appli() + QStringLiteral("autres/"); }

    // Replaces the text of an edit field by typing, as the operator does.
    static void tape(QLineEdit *champ, const QString &texte)
    {
        // The old text is selected and deleted first, so an empty `texte` would leave the field
        // empty. Real key events pass through the field's validation and emit `textEdited`, which
        // `setText` would not do.
        champ->setFocus();
        champ->selectAll();
        QTest::keyClick(champ, Qt::Key_Delete);
        QTest::keyClicks(champ, texte);
    }
    // Command3, then the chooser that it opened.
    FormRepertoire *ouvre_choix()
    {
        // QTest delivers the click synchronously, so the slot behind Command3 has run by the next
        // line and the chooser can be fetched at once. The pointer returned belongs to the window;
        // tests that outlive the chooser keep it in a QPointer.
        QTest::mouseClick(fenetre.Command3, Qt::LeftButton);
        return fenetre.form_repertoire();
    }
};

// The row of the directory list that names `dossier`, scrolled into view: its centre.
QPoint centre_de(ListeDossiers *liste, const QString &dossier)
{
    const int ligne = liste->ligne_de(dossier);
    // A missing folder gives a point outside the viewport instead of a default QPoint, because
    // QTest takes a null position as the centre of the widget and would click on some unrelated
    // row.
    if (ligne < 0)
        return {-1, -1};
    // Scrolling has to come before the rectangle is read: `visualItemRect` answers in viewport
    // coordinates, which change as soon as the list scrolls.
    liste->scrollToItem(liste->item(ligne));
    return liste->visualItemRect(liste->item(ligne)).center();
}

// A double click as the system delivers it: a click, then the double-click event.
void ouvre(ListeDossiers *liste, const QString &dossier)
{
    // The centre is computed once for both events, which is sound because a single click only
    // highlights the row and leaves the list as it was. The events go to the viewport, since that
    // is the widget whose coordinates `centre_de` returns.
    const QPoint centre = centre_de(liste, dossier);
    QTest::mouseClick(liste->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(liste->viewport(), Qt::LeftButton, {}, centre);
}

} // namespace

// Qt Test runs these slots in the order declared and pairs each `_data` slot with the test of the
// same name. Tests that need the server build their own Poste, in its own temporary folder, so
// settings saved by one never reach another; `boite_centree_sur_la_fenetre` does without and uses
// a bare QWidget.
class TestFenetres : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void champs_apres_demarrage_data();
    void champs_apres_demarrage();
    void ordre_du_clavier();
    void formule_par_defaut_dans_le_titre();
    void validation_changements_data();
    void validation_changements();
    void saisie_survit_aux_evenements();
    void un_seul_choix();
    void changement_de_dossier_data();
    void changement_de_dossier();
    void disques_data();
    void disques();
    void validation_sans_choix();
    void validation_du_choix_data();
    void validation_du_choix();
    void fermeture_du_choix();
    void fin_ne_sauve_rien_data();
    void fin_ne_sauve_rien();
    void fermeture_avec_choix_ouvert();
    void chemin_long_du_choix();
    void boite_centree_sur_la_fenetre();
    void images_des_fenetres();
};

void TestFenetres::champs_apres_demarrage_data()
{
    QTest::addColumn<QByteArray>("reglages");
    QTest::addColumn<bool>("Label14_visible");
    QTest::newRow("debug on") << QByteArray("debug=on\r\n") << true;
    // The value is case sensitive: "On" leaves Label14 hidden just like "off" or no debug line at
    // all.
    QTest::newRow("debug On") << QByteArray("debug=On\r\n") << false;
    QTest::newRow("debug off") << QByteArray("debug=off\r\n") << false;
    QTest::newRow("sans debug") << QByteArray() << false;
}

void TestFenetres::champs_apres_demarrage()
{
    QFETCH(QByteArray, reglages);
    QFETCH(bool, Label14_visible);
    Poste p;
    // The row's lines are added after two fixed ones, so the "sans debug" row, whose value is
    // empty, still starts with a site name and a formula.
    QVERIFY(p.demarre("source=Maison\r\nformule secrete=2*4+6\r\n" + reglages));
    auto &f = p.fenetre;
    QCOMPARE(f.windowTitle(), QStringLiteral("Serveur domotique Http"));
    QCOMPARE(f.site->text(), QStringLiteral("Maison"));
    QCOMPARE(f.port_http->text(), QString::number(p.banc.port()));
    QCOMPARE(f.formule_secrete->text(), QStringLiteral("2*4+6"));
    // The formula shows as five copies of one mask character.
    const QString masque = f.formule_secrete->displayText();
    QCOMPARE(masque.size(), 5);
    QVERIFY(masque != f.formule_secrete->text());
    // The formula "2*4+6" has five characters, hence the count. The mask is compared with its own
    // first character because the symbol that Qt draws depends on the style in use.
    QCOMPARE(masque, QString(5, masque.at(0)));
    QCOMPARE(f.Label14->isVisible(), Label14_visible);
    for (auto [label, texte] : {std::pair{f.Label10, "Site :"}, std::pair{f.Label11, "port :"},
                                std::pair{f.Label12, "Formule secrete :"}}) {
        QCOMPARE(label->text(), QString::fromUtf8(texte));
        QVERIFY(label->isVisible());
    }
    QCOMPARE(f.Command1->text(), QStringLiteral("validation changements"));
    QCOMPARE(f.Command3->text(), QStringLiteral("Choix répértoire commandes"));
    QCOMPARE(f.Command2->text(), QStringLiteral("Fin"));
    QVERIFY(!f.windowIcon().isNull());
    QVERIFY(p.banc.messages.isEmpty());
    // What the start-up found is the window's tooltip, never a box.
    const QStringList faits = p.banc.s.fenetre.faits_demarrage;
    // `value(0)` yields an empty string for an empty list, so a start-up that recorded nothing
    // fails this comparison cleanly where `at(0)` would abort the whole run.
    QCOMPARE(faits.value(0), "port d'écoute : " + QString::number(p.banc.port()));
    QCOMPARE(f.toolTip(), faits.join(u'\n'));
}

void TestFenetres::ordre_du_clavier()
{
    Poste p;
    QVERIFY(p.demarre());
    auto &f = p.fenetre;
    // `QApplication::focusWidget()` is only meaningful while one of the application's windows is
    // active, so the window is activated and waited for before any focus is checked.
    QApplication::setActiveWindow(&f);
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QCOMPARE(QApplication::focusWidget(), f.site);
    // The list starts with the field after `site` and ends on `site` itself, so six Tab presses
    // also prove that the focus wraps round. Command2 comes before Command3 in this order.
    const QList<QWidget *> principale = {f.port_http, f.formule_secrete, f.Command1,
                                         f.Command2,  f.Command3,        f.site};
    for (QWidget *suivant : principale) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), suivant);
    }

    FormRepertoire *choix = p.ouvre_choix();
    QApplication::setActiveWindow(choix);
    QVERIFY(QTest::qWaitForWindowActive(choix));
    QCOMPARE(QApplication::focusWidget(), choix->Drive1);
    // Each key goes to whichever widget holds the focus at that moment, so a wrong stop shows at
    // the step where it happens. Three presses go from Drive1 back to Drive1, through Dir1 and
    // Command1.
    for (QWidget *suivant : QList<QWidget *>{choix->Dir1, choix->Command1, choix->Drive1}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), suivant);
    }
}

void TestFenetres::validation_changements_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("champ_port");
    QTest::addColumn<bool>("ecrit");
    const QString refus = QStringLiteral("le numero de port doit être compris entre 200 et 64000");
    // 199 sits just under the lower bound of 200. After a refusal the field goes back to 8080, the
    // port in effect, rather than keeping what was typed.
    QTest::newRow("port refusé") << "199" << QStringList{refus} << "8080" << false;
    QTest::newRow("port de lettres") << "abc" << QStringList{refus} << "8080" << false;
    // Surrounding spaces are accepted and kept: " 8090 " stays as typed in the field and in the
    // settings file, while the port number read from it is 8090.
    QTest::newRow("port accepté") << " 8090 " << QStringList{} << " 8090 " << true;
}

void TestFenetres::validation_changements()
{
    QFETCH(QString, port);
    QFETCH(QStringList, messages);
    QFETCH(QString, champ_port);
    QFETCH(bool, ecrit);
    Poste p;
    QVERIFY(p.demarre());
    // Read after the start-up and before any typing, so the later comparison detects only what the
    // validation button wrote.
    const QByteArray avant = p.banc.lit("torvane.ini");
    Poste::tape(p.fenetre.site, QStringLiteral("Chalet"));
    Poste::tape(p.fenetre.port_http, port);
    QTest::mouseClick(p.fenetre.Command1, Qt::LeftButton);
    QCOMPARE(p.banc.messages, messages);
    QCOMPARE(p.fenetre.port_http->text(), champ_port);
    const QByteArray ini = p.banc.lit("torvane.ini");
    if (ecrit) {
        QVERIFY(ini.contains("\r\nsource=Chalet\r\n"));
        QVERIFY(ini.contains("port_ecoute= 8090 \r\n"));
        QCOMPARE(p.banc.s.reglages.port_serveur, 8090);
        QCOMPARE(p.banc.s.reglages.nom_site, QStringLiteral("Chalet"));
    } else {
        // A refused port blocks the whole save. The site name typed beside it was valid, yet
        // neither the file nor `nom_site` changes, so a save is all or nothing.
        QCOMPARE(ini, avant);
        QCOMPARE(p.banc.s.reglages.nom_site, QStringLiteral("ICI"));
    }
}

void TestFenetres::saisie_survit_aux_evenements()
{
    // A connection writes status fields and refreshes the window; what the operator
    // typed and has not saved yet stays in the fields.
    Poste p;
    QVERIFY(p.demarre("debug=on\r\n"));
    Poste::tape(p.fenetre.site, QStringLiteral("pas encore"));
    const QByteArray reponse = requete(p.banc, "GET /t_err.htm HTTP/1.0\r\n\r\n");
    QVERIFY(reponse.startsWith("HTTP/1.0 200 OK "));
    // The status text may arrive after the reply does, so this polls while the event loop runs
    // instead of comparing once. It also makes sure that the refresh has happened before the typed
    // text is checked below.
    QTRY_COMPARE(p.fenetre.Label14->text(), QStringLiteral("1 0"));
    QCOMPARE(p.fenetre.site->text(), QStringLiteral("pas encore"));
    // The typed text is already in the server's window state although nothing was saved. A refresh
    // that copies that state back to the fields therefore cannot bring the old name back.
    QCOMPARE(p.banc.s.fenetre.site, QStringLiteral("pas encore"));
}

void TestFenetres::un_seul_choix()
{
    Poste p;
    QVERIFY(p.demarre());
    FormRepertoire *choix = p.ouvre_choix();
    QVERIFY(choix && choix->isVisible());
    QCOMPARE(choix->windowTitle(), QStringLiteral("Choix du répertoire commandes"));
    QCOMPARE(choix->Label1->text(),
             QStringLiteral("Choississez le repertoire qui accueille les fichiers de commande"));
    QCOMPARE(choix->Command1->text(), QStringLiteral("Validez votre choix"));
    // The list shows the application folder, Label2 the commands folder in effect.
    QCOMPARE(avec_barre_finale(choix->Dir1->dossier()), p.appli());
    QCOMPARE(choix->Label2->text(), p.appli() + QStringLiteral("actions/"));
    QCOMPARE(choix->disques.value(choix->Drive1->currentIndex()),
             choix->disques.value(disque_de(choix->disques, p.appli())));

    ouvre(choix->Dir1, p.autres());
    QCOMPARE(choix->Label2->text(), p.autres());
    // The second click brings the same chooser to the front; its load does not run again.
    QCOMPARE(p.ouvre_choix(), choix);
    // Counting the children catches a second chooser that was created but left hidden or behind,
    // which comparing the returned pointers alone might miss.
    QCOMPARE(p.fenetre.findChildren<FormRepertoire *>().size(), 1);
    QCOMPARE(choix->Label2->text(), p.autres());
    QCOMPARE(choix->Dir1->dossier() + u'/', p.autres());
}

void TestFenetres::changement_de_dossier_data()
{
    // "@" stands for the application folder; "=" for Label2 unchanged.
    QTest::addColumn<QString>("geste");
    QTest::addColumn<QString>("cible");
    QTest::addColumn<QString>("label2");
    QTest::newRow("double clic") << "double_clic" << "@autres" << "@autres";
    QTest::newRow("touche Entrée") << "entree" << "@autres" << "@autres";
    QTest::newRow("dossier parent") << "double_clic" << "@.." << "@..";
    QTest::newRow("racine") << "double_clic" << "/" << "/";
    QTest::newRow("surligné seulement") << "clic" << "@autres" << "=";
    // This folder is still listed when the chooser opens and is deleted before the double click,
    // so the row is stale. Opening it must leave the list and Label2 where they were, without a
    // message.
    QTest::newRow("dossier disparu") << "disparu" << "@disparu" << "=";
}

void TestFenetres::changement_de_dossier()
{
    QFETCH(QString, geste);
    QFETCH(QString, cible);
    QFETCH(QString, label2);
    Poste p;
    // Created before the chooser loads its list; otherwise there would be no row to click in the
    // "disparu" case.
    QDir(p.banc.dossier.path()).mkpath(QStringLiteral("disparu"));
    QVERIFY(p.demarre());
    const QString avant = p.banc.s.reglages.rep_commandes;
    // With an application folder of "/tmp/a/", "@autres" becomes "/tmp/a/autres" and "@.." becomes
    // "/tmp". `cleanPath` resolves the ".." and drops the final slash, giving the form that
    // `ligne_de` and `dossier()` use; the next statement puts the slash back for Label2.
    cible = QDir::cleanPath(cible.replace(u'@', p.appli()));
    label2 = label2 == QLatin1String("=") ? avant
                                           : avec_barre_finale(QDir::cleanPath(label2.replace(u'@', p.appli())));

    FormRepertoire *choix = p.ouvre_choix();
    const QString dossier_avant = choix->Dir1->dossier();
    // The parent and root rows rely on this as well: besides subfolders, the list has to offer the
    // ancestors of the current folder.
    QVERIFY(choix->Dir1->ligne_de(cible) >= 0);
    if (geste == QLatin1String("disparu"))
        QVERIFY(QDir(cible).removeRecursively());
    if (geste == QLatin1String("entree")) {
        choix->Dir1->setFocus();
        choix->Dir1->setCurrentRow(choix->Dir1->ligne_de(cible));
        QTest::keyClick(choix->Dir1, Qt::Key_Return);
    } else if (geste == QLatin1String("clic")) {
        QTest::mouseClick(choix->Dir1->viewport(), Qt::LeftButton, {}, centre_de(choix->Dir1, cible));
        QCOMPARE(choix->Dir1->currentRow(), choix->Dir1->ligne_de(cible));
    } else {
        // Serves both "double_clic" and "disparu": the gesture is the same, only the state of the
        // disk differs.
        ouvre(choix->Dir1, cible);
    }
    QCOMPARE(choix->Label2->text(), label2);
    QCOMPARE(p.banc.s.fenetre.repertoire_Label2, label2);
    // Only these two gestures open a folder. Once opened, the folder remains a row of its own
    // list, as the check on `ligne_de` below requires.
    const bool ouvert = geste == QLatin1String("double_clic") || geste == QLatin1String("entree");
    QCOMPARE(choix->Dir1->dossier(), ouvert ? cible : dossier_avant);
    if (ouvert)
        QVERIFY(choix->Dir1->ligne_de(cible) >= 0);
    // Moving through the lists never changes the commands folder.
    QCOMPARE(p.banc.s.reglages.rep_commandes, avant);
    QVERIFY(p.banc.messages.isEmpty());
}

void TestFenetres::disques_data()
{
    QTest::addColumn<QStringList>("disques");
    QTest::addColumn<QString>("dossier");
    QTest::addColumn<int>("indice");
    // The order is deliberate: the home folder precedes the root and "/media/cle" precedes
    // "/media/cle2", so taking the first match or a plain text prefix would give wrong answers.
    // "/home/anatole" begins with "/home/ana" but is not inside it, so it belongs to "/", index 1.
    const QStringList d = {"/home/ana", "/", "/media/cle", "/media/cle2"};
    QTest::newRow("dans le dossier personnel") << d << "/home/ana/projets" << 0;
    QTest::newRow("dossier personnel lui-même") << d << "/home/ana" << 0;
    QTest::newRow("nom qui prolonge") << d << "/home/anatole" << 1;
    QTest::newRow("racine") << d << "/" << 1;
    QTest::newRow("montage le plus long") << d << "/media/cle2/x" << 3;
    QTest::newRow("montage") << d << "/media/cle" << 2;
}

void TestFenetres::disques()
{
    QFETCH(QStringList, disques);
    QFETCH(QString, dossier);
    QFETCH(int, indice);
    QCOMPARE(disque_de(disques, dossier), qsizetype(indice));

    // The machine's own list: the home folder first, the root, folders only, no
    // kernel or memory mounts; picking the root shows it, with a single "/".
    const QStringList ici = liste_disques();
    QVERIFY(ici.contains(QStringLiteral("/")));
    if (QDir::homePath() != QLatin1String("/"))
        QCOMPARE(ici.first(), QDir::homePath());
    // A set drops duplicates, so equal sizes prove that no drive is listed twice, for instance
    // when the home folder is itself a mount point.
    QCOMPARE(ici.size(), QSet<QString>(ici.begin(), ici.end()).size());
    for (const QString &disque : ici) {
        QVERIFY2(QFileInfo(disque).isDir(), qPrintable(disque));
        QVERIFY2(!disque.startsWith(QLatin1String("/proc")) && !disque.startsWith(QLatin1String("/sys"))
                     && !disque.startsWith(QLatin1String("/dev")),
                 qPrintable(disque));
    }
    Poste p;
    QVERIFY(p.demarre());
    FormRepertoire *choix = p.ouvre_choix();
    const int racine = static_cast<int>(choix->disques.indexOf(QStringLiteral("/")));
    // Expects the root, which holds as long as the temporary folder is under neither the home
    // folder nor a separate listed mount.
    QCOMPARE(choix->Drive1->currentIndex(), racine); // the drive of the application folder
    // With a single drive there is nothing to switch to, so the test ends here as passed.
    if (choix->disques.size() < 2)
        return;
    const int autre = racine == 0 ? 1 : 0;
    // Changing the index from code is enough to make the chooser follow: the list moves to the
    // drive's folder and Label2 takes the same path with a final slash. For the root that slash is
    // not doubled.
    choix->Drive1->setCurrentIndex(autre);
    QCOMPARE(choix->Dir1->dossier(), choix->disques.at(autre));
    QCOMPARE(choix->Label2->text(), avec_barre_finale(choix->disques.at(autre)));
    choix->Drive1->setCurrentIndex(racine);
    QCOMPARE(choix->Dir1->dossier(), QStringLiteral("/"));
    QCOMPARE(choix->Label2->text(), QStringLiteral("/"));
}

void TestFenetres::validation_sans_choix()
{
    Poste p;
    QVERIFY(p.demarre("repertoire commande=\r\n"));
    // Drops whatever the start-up reported about the empty folder, so that the list compared below
    // holds only the chooser's own message.
    p.banc.messages.clear();
    const QByteArray avant = p.banc.lit("torvane.ini");
    FormRepertoire *choix = p.ouvre_choix();
    QCOMPARE(choix->Label2->text(), QString());
    QTest::mouseClick(choix->Command1, Qt::LeftButton);
    QCOMPARE(p.banc.messages, QStringList{message_choix_vide});
    // Pins the exact wording, including the leading and trailing spaces and the double space. The
    // refusal leaves the chooser open and changes neither the settings nor the file.
    QCOMPARE(message_choix_vide, QStringLiteral(" choississez  disques et répertoire en cliquant "));
    QVERIFY(choix->isVisible());
    QCOMPARE(p.fenetre.form_repertoire(), choix);
    QCOMPARE(p.banc.s.reglages.rep_commandes, QString());
    QCOMPARE(p.banc.lit("torvane.ini"), avant);
}

void TestFenetres::validation_du_choix_data()
{
    // `dossier`: the folder opened before the validation (empty: the lists untouched).
    QTest::addColumn<QString>("dossier");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("port_refuse");
    QTest::newRow("dossier ouvert") << "autres" << QString() << false;
    QTest::newRow("listes intactes") << QString() << QString() << false;
    QTest::newRow("port refusé dans la fenêtre") << "autres" << "12" << true;
}

void TestFenetres::validation_du_choix()
{
    QFETCH(QString, dossier);
    QFETCH(QString, port);
    QFETCH(bool, port_refuse);
    Poste p;
    QVERIFY(p.demarre());
    const QByteArray avant = p.banc.lit("torvane.ini");
    // With the lists untouched, Label2 still shows the commands folder in effect, "actions/", so
    // validating straight away chooses that folder again.
    const QString choisi = dossier.isEmpty() ? p.appli() + QStringLiteral("actions/") : p.autres();
    // The validation also saves what the main window's fields hold now.
    Poste::tape(p.fenetre.site, QStringLiteral("Grange"));
    if (!port.isEmpty())
        Poste::tape(p.fenetre.port_http, port);
    // The chooser is destroyed after its validation, possibly later from the event loop. The
    // QPointer turns null at that moment, so the checks at the end never follow a dangling
    // pointer.
    QPointer<FormRepertoire> choix = p.ouvre_choix();
    if (!dossier.isEmpty())
        ouvre(choix->Dir1, p.appli() + dossier);
    QCOMPARE(choix->Label2->text(), choisi);
    QTest::mouseClick(choix->Command1, Qt::LeftButton);

    QCOMPARE(p.banc.s.reglages.rep_commandes, choisi);
    const QByteArray ini = p.banc.lit("torvane.ini");
    // The two effects are separate: with port 12 the new folder is still adopted in memory and its
    // catalogue loaded, but the settings file stays untouched and the port field returns to 8080.
    if (port_refuse) {
        QCOMPARE(p.banc.messages, QStringList{"le numero de port doit être compris entre 200 et 64000"});
        QCOMPARE(p.fenetre.port_http->text(), QStringLiteral("8080"));
        QCOMPARE(ini, avant);
    } else {
        QVERIFY(p.banc.messages.isEmpty());
        QVERIFY(ini.contains("\r\nsource=Grange\r\n"));
        QVERIFY(ini.endsWith("repertoire commande=" + choisi.toLatin1() + "\r\n"));
    }
    // The catalogue comes from the chosen folder, and the command page offers it.
    const QStringList attendus = dossier.isEmpty() ? QStringList{"eclairage_salon.bat", "volets_fermer.bat"}
                                                   : QStringList{"x.bat", "y.bat", "z.bat"};
    // QCOMPARE needs the same type on both sides, hence the cast to the type of `nb_commandes`.
    // The expected counts are 2 for "actions/" and 3 for "autres/".
    QCOMPARE(p.banc.s.catalogue.nb_commandes, int16_t(attendus.size()));
    const QByteArray page = requete(p.banc, "GET /domotique.htm HTTP/1.0\r\n\r\n");
    for (const QString &nom : attendus)
        QVERIFY2(page.contains("<option>" + nom.toLatin1() + "</option>"), page.constData());
    // The window's tooltip follows the new folder.
    QVERIFY2(p.fenetre.toolTip().endsWith("\nfichiers de commande : " + QString::number(attendus.size())
                                          + "\ndossier des commandes : " + choisi),
             qPrintable(p.fenetre.toolTip()));
    // At this point the chooser may be hidden and awaiting deletion, or already gone; both are
    // accepted. The next check then waits for the deletion itself.
    QVERIFY(!choix || !choix->isVisible());
    QTRY_VERIFY(choix.isNull());
    QVERIFY(!p.fenetre.form_repertoire());
}

void TestFenetres::fermeture_du_choix()
{
    Poste p;
    QVERIFY(p.demarre());
    const QByteArray avant = p.banc.lit("torvane.ini");
    const QString rep_avant = p.banc.s.reglages.rep_commandes;
    QPointer<FormRepertoire> choix = p.ouvre_choix();
    ouvre(choix->Dir1, p.autres());
    QCOMPARE(choix->Label2->text(), p.autres());
    QVERIFY(choix->close());
    QTRY_VERIFY(choix.isNull());
    QCOMPARE(p.banc.s.reglages.rep_commandes, rep_avant);
    // Still the two files of "actions/": browsing to "autres/", which has three, loads nothing
    // until the choice is validated.
    QCOMPARE(p.banc.s.catalogue.nb_commandes, int16_t(2));
    QCOMPARE(p.banc.lit("torvane.ini"), avant);
    QVERIFY(p.banc.messages.isEmpty());
    // A new chooser opens afresh, with the commands folder in effect.
    choix = p.ouvre_choix();
    QVERIFY(choix && choix->isVisible());
    QCOMPARE(choix->Label2->text(), rep_avant);
}

void TestFenetres::fin_ne_sauve_rien_data()
{
    QTest::addColumn<bool>("choix_ouvert");
    QTest::newRow("fenêtre seule") << false;
    QTest::newRow("choix ouvert") << true;
}

void TestFenetres::fin_ne_sauve_rien()
{
    QFETCH(bool, choix_ouvert);
    Poste p;
    QVERIFY(p.demarre());
    const QByteArray avant = p.banc.lit("torvane.ini");
    Poste::tape(p.fenetre.site, QStringLiteral("jamais"));
    if (choix_ouvert)
        ouvre(p.ouvre_choix()->Dir1, p.autres());
    // "Fin" clicked from the program's loop ends that loop with status 0; the guard
    // only bounds the test should it not.
    QTimer garde;
    garde.setSingleShot(true);
    connect(&garde, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    garde.start(20000);
    // The zero timer fires only once `exec()` is running. A direct click here would call for the
    // end of a loop that has not started, and that request would be lost.
    QTimer::singleShot(0, p.fenetre.Command2, [&p] { QTest::mouseClick(p.fenetre.Command2, Qt::LeftButton); });
    QCOMPARE(QCoreApplication::exec(), 0);
    garde.stop();
    // Nothing saved, not even when the window is closed afterwards.
    QVERIFY(p.fenetre.close());
    // Closing the window normally saves its fields, as `fermeture_avec_choix_ouvert` shows with
    // "Atelier". After "Fin" the same close must write nothing, so "jamais" never reaches the
    // file.
    QCOMPARE(p.banc.lit("torvane.ini"), avant);
    QCOMPARE(p.banc.s.reglages.nom_site, QStringLiteral("ICI"));
    QVERIFY(p.banc.messages.isEmpty());
}

void TestFenetres::fermeture_avec_choix_ouvert()
{
    Poste p;
    QVERIFY(p.demarre());
    const QString rep_avant = p.banc.s.reglages.rep_commandes;
    Poste::tape(p.fenetre.site, QStringLiteral("Atelier"));
    QPointer<FormRepertoire> choix = p.ouvre_choix();
    ouvre(choix->Dir1, p.autres());
    QVERIFY(p.fenetre.close());
    // The settings are saved as the window stands; the chooser closes unvalidated, and
    // with no window left the program ends.
    const QByteArray ini = p.banc.lit("torvane.ini");
    QVERIFY(ini.contains("\r\nsource=Atelier\r\n"));
    QVERIFY(ini.endsWith("repertoire commande=" + rep_avant.toLatin1() + "\r\n"));
    // Label2 showed "autres/" when the window closed, but only Command1 of the chooser turns that
    // path into the commands folder.
    QCOMPARE(p.banc.s.reglages.rep_commandes, rep_avant);
    QVERIFY(!choix || !choix->isVisible());
    QTRY_VERIFY(choix.isNull());
    for (QWidget *fenetre : QApplication::topLevelWidgets())
        QVERIFY(!fenetre->isVisible());
}

// A path too long for Label2 keeps its start and its last folder, the one that
// matters, with the middle elided; the tooltip and the validation use it whole.
void TestFenetres::chemin_long_du_choix()
{
    Poste p;
    QVERIFY(p.demarre());
    const QString long_ = p.appli() + QStringLiteral("un_dossier_au_nom_assez_long/un_autre_dossier_bien_long/"
                                                     "le_dossier_voulu_en_dernier");
    QVERIFY(QDir().mkpath(long_));
    QPointer<FormRepertoire> choix = p.ouvre_choix();
    // The elision depends on the width of the label, so the chooser has to be laid out and exposed
    // before the displayed text is compared.
    QVERIFY(QTest::qWaitForWindowExposed(choix));
    EtiquetteChemin *label = choix->Label2;
    // The starting path has to fit in the label, which gives the reference case: with enough room,
    // the displayed and the full text are the same.
    QCOMPARE(label->texte_affiche(), label->text());
    QVERIFY(choix->Dir1->pointe(long_));
    const QString choisi = long_ + u'/';
    QCOMPARE(label->text(), choisi);
    QCOMPARE(label->toolTip(), choisi);
    const QString vu = label->texte_affiche();
    QVERIFY2(vu != choisi && vu.contains(QChar(0x2026)), qPrintable(vu));
    // The full path ends in "le_dossier_voulu_en_dernier/", so finding "_dernier/" at the end
    // shows that the ellipsis (U+2026) took its place in the middle and not at the tail.
    QVERIFY2(vu.startsWith(u'/') && vu.endsWith(QStringLiteral("_dernier/")), qPrintable(vu));
    QVERIFY(label->fontMetrics().horizontalAdvance(vu) <= label->contentsRect().width());
    QTest::mouseClick(choix->Command1, Qt::LeftButton);
    QCOMPARE(p.banc.s.reglages.rep_commandes, choisi);
}

// The window's message box stands over the centre of the main window, wherever the
// window is, and stops nothing but itself: it returns once OK is pressed.
void TestFenetres::boite_centree_sur_la_fenetre()
{
    QWidget fenetre;
    fenetre.setGeometry(40, 300, 338, 146);
    fenetre.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fenetre));
    const BoiteMessage boite = boite_message_fenetre(&fenetre);
    QRect place_boite;
    QString titre;
    QTimer cherche;
    // The call to `boite` below blocks in the message box's own event loop, so only a timer can
    // reach the box. Every 10 ms it looks for a visible modal box, then notes its place and title
    // before pressing OK, since the box cannot be measured once it is gone.
    connect(&cherche, &QTimer::timeout, [&] {
        auto *ouverte = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!ouverte || !ouverte->isVisible())
            return;
        place_boite = ouverte->frameGeometry();
        titre = ouverte->windowTitle();
        QTest::mouseClick(ouverte->button(QMessageBox::Ok), Qt::LeftButton);
    });
    cherche.start(10);
    QTimer garde;
    garde.setSingleShot(true);
    connect(&garde, &QTimer::timeout, [] {
        if (QWidget *ouverte = QApplication::activeModalWidget())
            ouverte->close();
    });
    garde.start(10000);
    boite(QStringLiteral("le port 1 ne peut pas être ouvert"));
    // A single-shot timer stops being active when it fires. If it is still active here, the OK
    // button ended the box, not the ten-second guard that closes it by force.
    QVERIFY(garde.isActive());
    QCOMPARE(titre, QStringLiteral("Serveur domotique Http"));
    const QPoint ecart = place_boite.center() - fenetre.frameGeometry().center();
    // A small gap is tolerated for integer rounding of the centres and for window frames: an
    // offset of (2,-1) has a length of 3 and passes, (3,2) gives 5 and fails.
    QVERIFY2(ecart.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(ecart.x()).arg(ecart.y())));
}

void TestFenetres::images_des_fenetres()
{
    Poste p;
    QVERIFY(p.demarre("debug=on\r\n"));
    FormRepertoire *choix = p.ouvre_choix();
    QVERIFY(QTest::qWaitForWindowExposed(choix));
    auto &f = p.fenetre;
    // The main window cannot be resized; both client areas have their design sizes.
    QCOMPARE(f.minimumSize(), QSize(338, 146));
    // Equal minimum and maximum sizes are what fix the window's size, so a change of design has to
    // update both, along with the size expected from the saved image.
    QCOMPARE(f.maximumSize(), QSize(338, 146));
    QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
    // Each rectangle is x, y, width and height relative to the control's parent, so the entries of
    // the two windows can share a list. The comparison is exact: moving a control by one pixel
    // fails the test.
    const QList<std::pair<QWidget *, QRect>> places = {
        {choix->Label2, {8, 216, 289, 25}},
        {f.Label14, {0, 0, 49, 17}},           {f.Label10, {64, 16, 65, 17}},
        {f.site, {144, 16, 137, 19}},          {f.Label11, {56, 40, 73, 17}},
        {f.port_http, {144, 40, 57, 19}},      {f.Label12, {8, 64, 121, 25}},
        {f.formule_secrete, {144, 64, 105, 19}}, {f.Command1, {8, 96, 129, 41}},
        {f.Command3, {144, 96, 121, 41}},      {f.Command2, {272, 96, 57, 41}},
        {choix->Label1, {8, 8, 289, 49}},      {choix->Drive1, {8, 56, 273, 21}},
        {choix->Dir1, {8, 88, 289, 111}},
        {choix->Command1, {88, 256, 209, 49}}};
    for (const auto &[controle, rect] : places)
        QCOMPARE(controle->geometry(), rect);
    QCOMPARE(QFontInfo(f.Command1->font()).bold(), true);
    QCOMPARE(f.Command1->font().pointSizeF(), 9.75);

    // TORVANE_BIN has to name a folder where the test may write; the two images are left there
    // under "artefacts".
    const QString dossier = qEnvironmentVariable("TORVANE_BIN") + QStringLiteral("/artefacts");
    QVERIFY(QDir().mkpath(dossier));
    for (const auto &[fenetre, nom, taille] :
         {std::tuple{static_cast<QWidget *>(&f), "fenetre_principale.png", QSize(338, 146)},
          std::tuple{static_cast<QWidget *>(choix), "form_repertoire.png", QSize(312, 315)}}) {
        const QPixmap image = fenetre->grab();
        // `grab()` returns device pixels, so the size is brought back to logical units first: at a
        // scale of 2 the image measures 676 by 292 and still counts as 338 by 146. The saved file
        // is then reloaded and compared in raw pixels.
        QCOMPARE(image.deviceIndependentSize().toSize(), taille);
        const QString chemin = dossier + u'/' + QLatin1String(nom);
        QVERIFY(image.save(chemin, "PNG"));
        QCOMPARE(QImage(chemin).size(), image.size());
    }
}

// The default formula is named in the window's title, with no message box to wait
// for; a formula of the operator's saved takes it away.
void TestFenetres::formule_par_defaut_dans_le_titre()
{
    Poste p;
    QVERIFY(p.demarre());
    p.banc.messages.clear();
    // Called directly on the started server, after the messages are cleared, so a box raised by
    // the announcement itself would show in the next check.
    annonce_formule_par_defaut(p.banc.s);
    QVERIFY(p.banc.messages.isEmpty());
    QCOMPARE(p.fenetre.windowTitle(), QStringLiteral("Serveur domotique Http — formule par défaut, à changer"));
    Poste::tape(p.fenetre.formule_secrete, QStringLiteral("2*5+1*6*3"));
    // The save goes through because the port field still holds its valid value; a refused port
    // would keep the old formula, and the title would keep its warning.
    QTest::mouseClick(p.fenetre.Command1, Qt::LeftButton);
    QCOMPARE(p.banc.s.reglages.formule, QStringLiteral("2*5+1*6*3"));
    QCOMPARE(p.fenetre.windowTitle(), QStringLiteral("Serveur domotique Http"));
}

// Supplies a `main` that creates the QApplication these widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestFenetres)
#include "tst_fenetres.moc"
