#include "ui/fenetre_principale.h"

#include "core/demarrage.h"
#include "core/reglages.h"
#include "core/serveur.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Design units of the layout: 15 of them make one pixel at 96 dpi.
QRect place(int gauche, int haut, int largeur, int hauteur)
{
    return {gauche / 15, haut / 15, largeur / 15, hauteur / 15};
}

QFont police_grasse()
{
    QFont police(QStringLiteral("Sans Serif"), 0);
    police.setPointSizeF(9.75);
    police.setBold(true);
    police.setStyleHint(QFont::SansSerif);
    return police;
}

QLabel *legende(QWidget *parent, const QString &texte, const QRect &rect)
{
    auto *label = new QLabel(texte, parent);
    label->setGeometry(rect);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setFont(police_grasse());
    return label;
}

QPushButton *bouton(QWidget *parent, const QString &texte, const QRect &rect)
{
    auto *b = new QPushButton(texte, parent);
    b->setGeometry(rect);
    b->setFont(police_grasse());
    return b;
}

} // namespace

FenetrePrincipale::FenetrePrincipale(Serveur &s, QWidget *parent) : QWidget(parent), s_(s)
{
    setWindowTitle(QStringLiteral("Serveur domotique Http"));
    setFixedSize(5070 / 15, 2190 / 15);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    Label14 = new QLabel(this);
    Label14->setGeometry(place(0, 0, 735, 255));
    Label14->setVisible(false);
    legende(this, QStringLiteral("Site :"), place(960, 240, 975, 255));
    legende(this, QStringLiteral("port :"), place(840, 600, 1095, 255));
    legende(this, QStringLiteral("Formule secrete :"), place(120, 960, 1815, 375));
    site = new QLineEdit(QStringLiteral("Text1"), this);
    site->setGeometry(place(2160, 240, 2055, 285));
    port_http = new QLineEdit(QStringLiteral("Text2"), this);
    port_http->setGeometry(place(2160, 600, 855, 285));
    formule_secrete = new QLineEdit(QStringLiteral("Text3"), this);
    formule_secrete->setGeometry(place(2160, 960, 1575, 285));
    formule_secrete->setEchoMode(QLineEdit::Password);
    Command1 = bouton(this, QStringLiteral("validation changements"), place(120, 1440, 1935, 615));
    Command3 = bouton(this, QStringLiteral("Choix répértoire commandes"), place(2160, 1440, 1815, 615));
    Command2 = bouton(this, QStringLiteral("Fin"), place(4080, 1440, 855, 615));

    connect(Command1, &QPushButton::clicked, this, [this] {
        releve_champs();
        enregistre_reglages(s_);
        affiche_champs();
    });
    // "Fin" ends the program at once: no unload, nothing saved.
    connect(Command2, &QPushButton::clicked, this, [] { QCoreApplication::exit(0); });

    s_.fenetre.rafraichit = [this] { affiche_champs(); };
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
    if (site->text() != f.site)
        site->setText(f.site);
    if (port_http->text() != f.port_http)
        port_http->setText(f.port_http);
    if (formule_secrete->text() != f.formule_secrete)
        formule_secrete->setText(f.formule_secrete);
    Label14->setText(f.Label14);
    Label14->setVisible(f.Label14_visible);
}

void FenetrePrincipale::closeEvent(QCloseEvent *evenement)
{
    releve_champs();
    dechargement(s_);
    s_.fenetre.rafraichit = nullptr;
    evenement->accept();
}
