#include "ui/fenetre_principale.h"

#include "core/reglages.h"
#include "core/serveur.h"
#include "platform/texte/message.h"
#include "serveur/demarrage.h"
#include "ui/controles.h"
#include "ui/form_repertoire.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

namespace {

// A one-line edit field that keeps its window field equal to what the operator types,
// so that a refresh from the logic never undoes an edit not yet saved.
QLineEdit *champ(QWidget *parent, QString &valeur, const QRect &rect)
{
    // The lambda holds a reference to `valeur`, which must live as long as the connection.
    // textEdited fires for typing but not for setText, so a refresh of the field does not write
    // back.
    auto *edition = new QLineEdit(valeur, parent);
    edition->setGeometry(rect);
    QObject::connect(edition, &QLineEdit::textEdited, parent, [&valeur](const QString &texte) { valeur = texte; });
    return edition;
}

} // namespace

FenetrePrincipale::FenetrePrincipale(Serveur &s, QWidget *parent) : QWidget(parent), s_(s)
{
    setWindowTitle(titre_application);
    setWindowIcon(icone_application());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Gives 338 by 146 pixels, in the same fifteenths that place converts.
    setFixedSize(5070 / 15, 2190 / 15);

    auto &f = s_.fenetre;
    Label14 = new QLabel(f.Label14, this);
    Label14->setGeometry(place(0, 0, 735, 255));
    Label14->setVisible(false);
    Label10 = legende(this, QStringLiteral("Site :"), place(960, 240, 975, 255));
    site = champ(this, f.site, place(2160, 240, 2055, 285));
    Label11 = legende(this, QStringLiteral("port :"), place(840, 600, 1095, 255));
    port_http = champ(this, f.port_http, place(2160, 600, 855, 285));
    Label12 = legende(this, QStringLiteral("Formule secrete :"), place(120, 960, 1815, 375));
    formule_secrete = champ(this, f.formule_secrete, place(2160, 960, 1575, 285));
    formule_secrete->setEchoMode(QLineEdit::Password);
    Command1 = new BoutonGras(QStringLiteral("validation changements"), place(120, 1440, 1935, 615), this);
    Command3 = new BoutonGras(QStringLiteral("Choix répértoire commandes"), place(2160, 1440, 1815, 615), this);
    Command2 = new BoutonGras(QStringLiteral("Fin"), place(4080, 1440, 855, 615), this);

    // The focus order of the fields and buttons that the window shows.
    setTabOrder(site, port_http);
    setTabOrder(port_http, formule_secrete);
    setTabOrder(formule_secrete, Command1);
    setTabOrder(Command1, Command2);
    // The focus goes to "Fin" before the directory button, although the latter stands between the
    // two others on screen.
    setTabOrder(Command2, Command3);
    site->setFocus();

    connect(Command1, &QPushButton::clicked, this, &FenetrePrincipale::validation_changements);
    connect(Command2, &QPushButton::clicked, this, &FenetrePrincipale::fin);
    connect(Command3, &QPushButton::clicked, this, &FenetrePrincipale::choix_repertoire);

    // Installed once all the widgets exist, because affiche_champs uses them without a null test.
    s_.fenetre.rafraichit = [this] { affiche_champs(); };
    s_.fenetre.montree = true;
    affiche_champs();
}

FenetrePrincipale::~FenetrePrincipale()
{
    // The hook captures `this`: left in place, the next refresh would call into a destroyed
    // window.
    s_.fenetre.rafraichit = nullptr;
    s_.fenetre.montree = false;
}

FormRepertoire *FenetrePrincipale::form_repertoire() const
{
    return form_repertoire_;
}

void FenetrePrincipale::releve_champs()
{
    s_.fenetre.site = site->text();
    s_.fenetre.port_http = port_http->text();
    s_.fenetre.formule_secrete = formule_secrete->text();
}

void FenetrePrincipale::affiche_champs()
{
    const auto &f = s_.fenetre;
    // Writes a field only when its text differs, since setText moves the cursor to the end and
    // drops the selection; a refresh during typing thus leaves the cursor alone.
    for (const auto &[edition, valeur] : {std::pair{site, &f.site}, std::pair{port_http, &f.port_http},
                                          std::pair{formule_secrete, &f.formule_secrete}})
        if (edition->text() != *valeur)
            edition->setText(*valeur);
    setWindowTitle(f.avertissement.isEmpty() ? titre_application
                                             : titre_application + QStringLiteral(" — ") + f.avertissement);
    Label14->setText(f.Label14);
    Label14->setVisible(f.Label14_visible);
    // What the start-up found stays at hand, never in a box that stops the operator.
    setToolTip(f.faits_demarrage.join(u'\n'));
    // The QPointer becomes null by itself when the chooser is deleted, so this test also covers
    // one that has been closed.
    if (form_repertoire_)
        form_repertoire_->affiche_champs();
}

void FenetrePrincipale::validation_changements()
{
    releve_champs();
    enregistre_reglages(s_);
    affiche_champs();
}

void FenetrePrincipale::fin()
{
    // Ends the program at once: no unload, nothing saved, the chooser goes with it.
    fin_ = true;
    // exit only asks the event loop to return. fin_ is set beforehand so that a close event
    // arriving after it skips the save.
    QCoreApplication::exit(0);
}

void FenetrePrincipale::choix_repertoire()
{
    // One visible chooser at a time: a second click brings it back to the front, and clearing just
    // the minimized bit keeps a maximized state. A closed one that still awaits deletion is not
    // visible, so a new one takes its place in the pointer.
    if (form_repertoire_ && form_repertoire_->isVisible()) {
        form_repertoire_->setWindowState(form_repertoire_->windowState() & ~Qt::WindowMinimized);
        form_repertoire_->raise();
        form_repertoire_->activateWindow();
        return;
    }
    // The callback lets the chooser collect this window's edits before it saves. chargement runs
    // before show, so the chooser appears already filled.
    form_repertoire_ = new FormRepertoire(s_, [this] { releve_champs(); }, this);
    form_repertoire_->chargement();
    form_repertoire_->show();
}

void FenetrePrincipale::closeEvent(QCloseEvent *evenement)
{
    // Accepted before the save, so a failed write cannot keep the window open.
    evenement->accept();
    if (fin_)
        return;
    releve_champs();
    // A failure is only remembered here, for enregistrement_final_echoue to report once the window
    // is gone.
    echec_final_ = !dechargement(s_);
    // The program ends with its main window: an open chooser closes unvalidated.
    if (form_repertoire_)
        form_repertoire_->close();
}
