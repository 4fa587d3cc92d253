/*
 * Lets the operator browse to a folder and validate it as the commands folder. Each move, from the
 * drive list or from an opened entry, goes through ListeDossiers::pointe; when the folder changes,
 * its signal updates the server's Label2 field, which affiche_champs then shows. The drive list
 * and the directory list must agree, and suit_le_disque realigns the former without setting off
 * another move. Call chargement once after construction, before showing the chooser.
 */
#include "ui/form_repertoire.h"

#include "core/serveur.h"
#include "ui/controles.h"
#include "ui/repertoire.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyle>

ListeDossiers::ListeDossiers(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    // pointe clears the list and deletes the activated entry, so the path is first read into a
    // string of its own. It comes from the item's data because the visible text is an indented
    // bare name.
    connect(this, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *entree) { pointe(entree->data(Qt::UserRole).toString()); });
}

bool ListeDossiers::pointe(const QString &dossier)
{
    // One spelling for each path, since paths are compared as strings here and in ligne_de:
    // "/srv/x/../data/" becomes "/srv/data".
    const QString chemin = QDir::cleanPath(QDir(dossier).absolutePath());
    // Read before the list is cleared, so that a folder that cannot be opened leaves everything as
    // it was.
    const std::optional<QStringList> enfants = sous_dossiers(chemin);
    if (!enfants)
        return false;

    clear();
    // For "/srv/data" the parts are "srv" and "data": row 0 is "/", row 1 "srv" with target
    // "/srv", row 2 "data" with target "/srv/data", and the subfolders follow at level 3, indented
    // by six spaces.
    const QStringList parties = chemin.split(u'/', Qt::SkipEmptyParts);
    const QIcon ouvert = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon ferme = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const auto ajoute = [this](const QIcon &icone, const QString &nom, const QString &cible, int niveau) {
        auto *entree = new QListWidgetItem(icone, QString(2 * niveau, u' ') + nom, this);
        entree->setData(Qt::UserRole, cible);
    };
    QString courant = QStringLiteral("/");
    ajoute(style()->standardIcon(QStyle::SP_DriveHDIcon), courant, courant, 0);
    for (qsizetype i = 0; i < parties.size(); ++i) {
        courant = avec_barre_finale(courant) + parties.at(i);
        ajoute(ouvert, parties.at(i), courant, static_cast<int>(i + 1));
    }
    for (const QString &nom : *enfants)
        ajoute(ferme, nom, avec_barre_finale(chemin) + nom, static_cast<int>(parties.size() + 1));
    // The current folder's row equals the number of parts: 2 for "/srv/data", 0 for the root,
    // which has none.
    setCurrentRow(static_cast<int>(parties.size()));

    // dossier_ is updated before the signal, so a slot that calls dossier() sees the new folder.
    // Opening the same folder again refreshes the list without a signal.
    const bool change = chemin != dossier_;
    dossier_ = chemin;
    if (change)
        Q_EMIT changement(chemin);
    return true;
}

int ListeDossiers::ligne_de(const QString &dossier) const
{
    const QString chemin = QDir::cleanPath(QDir(dossier).absolutePath());
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(Qt::UserRole).toString() == chemin)
            return i;
    return -1;
}

FormRepertoire::FormRepertoire(Serveur &s, std::function<void()> releve, QWidget *parent)
    : QWidget(parent, Qt::Window), s_(s), releve_(std::move(releve))
{
    // close() thus also destroys the chooser; whoever keeps a pointer to it needs one that
    // notices, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Choix du répertoire commandes"));
    resize(4680 / 15, 4725 / 15);

    Label1 = new QLabel(QStringLiteral("Choississez le repertoire qui accueille les fichiers de commande"), this);
    Label1->setGeometry(place(120, 120, 4335, 735));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setFont(police_grasse());
    Drive1 = new QComboBox(this);
    Drive1->setGeometry(place(120, 840, 4095, 315));
    // The combo box index is used directly as an index into `disques`, so both must keep the same
    // entries in the same order.
    disques = liste_disques();
    Drive1->addItems(disques);
    Dir1 = new ListeDossiers(this);
    Dir1->setGeometry(place(120, 1320, 4335, 1665));
    Label2 = new EtiquetteChemin(this);
    Label2->setGeometry(place(120, 3240, 4335, 375));
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setAutoFillBackground(true);
    QPalette blanc = Label2->palette();
    blanc.setColor(QPalette::Window, Qt::white);
    blanc.setColor(QPalette::WindowText, Qt::black);
    Label2->setPalette(blanc);
    Command1 = new BoutonGras(QStringLiteral("Validez votre choix"), place(1320, 3840, 3135, 735), this);

    setTabOrder(Drive1, Dir1);
    setTabOrder(Dir1, Command1);

    connect(Dir1, &ListeDossiers::changement, this, [this](const QString &dossier) {
        changement_dossier(s_, dossier);
        affiche_champs();
    });
    // Connected after addItems, which selects the first drive by itself and would otherwise
    // already move the directory list.
    connect(Drive1, &QComboBox::currentIndexChanged, this, &FormRepertoire::changement_disque);
    connect(Command1, &QPushButton::clicked, this, &FormRepertoire::validation);
}

void FormRepertoire::chargement()
{
    // An application folder that has gone leaves the list on the nearest place that
    // opens; Label2 shows the commands folder all the same.
    if (!Dir1->pointe(s_.chemins.rep_appli) && !Dir1->pointe(QDir::homePath()))
        Dir1->pointe(QStringLiteral("/"));
    suit_le_disque();
    // Must follow pointe: its signal has just put the application folder into the Label2 field,
    // and this call puts the commands folder back.
    chargement_repertoire(s_);
    affiche_champs();
    Drive1->setFocus();
}

void FormRepertoire::affiche_champs()
{
    Label2->montre(s_.fenetre.repertoire_Label2);
}

void FormRepertoire::changement_disque(int index)
{
    // Qt reports -1 when the combo box has no selection.
    if (index < 0 || index >= disques.size())
        return;
    // A drive that cannot be opened leaves the list where it was; the drive list then
    // goes back to the drive of that folder.
    if (!Dir1->pointe(disques.at(index)))
        suit_le_disque();
}

void FormRepertoire::suit_le_disque()
{
    // Without the blocker, selecting the drive would run changement_disque and throw the list from
    // a deep folder back to the drive's top.
    const QSignalBlocker silence(Drive1);
    Drive1->setCurrentIndex(static_cast<int>(disque_de(disques, Dir1->dossier())));
}

void FormRepertoire::validation()
{
    // A modal message runs a nested loop in which the chooser may be closed.
    const QPointer<FormRepertoire> garde(this);
    // Runs first because validation_repertoire saves the main window's fields too.
    if (releve_)
        releve_();
    const bool fermer = validation_repertoire(s_);
    // WA_DeleteOnClose may have destroyed this object during the message; no member may be touched
    // from here on.
    if (!garde)
        return;
    affiche_champs();
    if (fermer)
        close();
}
