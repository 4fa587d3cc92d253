// What both operator windows share: design units, bold font, wrapping button, icon.
#pragma once

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRect>

// A rectangle given in twips (15 to the pixel at 96 dpi), as pixels.
QRect place(int gauche, int haut, int largeur, int hauteur);
// The bold font of the captions and buttons: sans serif, 9.75 points, bold.
QFont police_grasse();
// A bold, right-aligned caption that wraps at its width, placed on `parent`.
QLabel *legende(QWidget *parent, const QString &texte, const QRect &rect);
// The main window's icon, drawn at run time (16 to 64 pixels).
QIcon icone_application();

// A push button with a bold caption that wraps over several lines when it is wider
// than the button; text() stays the caption as given.
class BoutonGras : public QPushButton {
    Q_OBJECT
public:
    BoutonGras(const QString &texte, const QRect &rect, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *evenement) override;
};

// A label for a path: the path whole when it fits, otherwise elided in the middle, so
// that its start and its last folder always show; the tooltip holds it whole.
class EtiquetteChemin : public QLabel {
    Q_OBJECT
public:
    explicit EtiquetteChemin(QWidget *parent);
    // Shows `chemin`; text() and toolTip() hold it whole.
    void montre(const QString &chemin);
    // What the label draws at its present width and font.
    QString texte_affiche() const;

protected:
    void paintEvent(QPaintEvent *evenement) override;
};
