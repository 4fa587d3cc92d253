/*
 * Supplies the unit conversion, font, icon and self-painting widgets from which the windows are
 * built. Callers give rectangles in fifteenths of a pixel to place and hand the result to legende
 * or BoutonGras, which both take their font from police_grasse. BoutonGras and EtiquetteChemin
 * replace only the painting of their Qt base class: the stored text stays whole, and each paint
 * works out again how it fits the present size.
 */
#include "ui/controles.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStyle>
#include <QStylePainter>

QRect place(int gauche, int haut, int largeur, int hauteur)
{
    // Integer division drops any remainder, so multiples of 15 convert exactly: place(960, 240,
    // 975, 255) gives x 64, y 16, width 65, height 17.
    return {gauche / 15, haut / 15, largeur / 15, hauteur / 15};
}

QFont police_grasse()
{
    QFont police;
    // Narrow sans-serif faces first: the captions were laid out for a narrow one.
    police.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                        QStringLiteral("Helvetica"), QStringLiteral("Sans Serif")});
    police.setStyleHint(QFont::SansSerif);
    police.setPointSizeF(9.75);
    police.setBold(true);
    return police;
}

QLabel *legende(QWidget *parent, const QString &texte, const QRect &rect)
{
    auto *label = new QLabel(texte, parent);
    label->setGeometry(rect);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setWordWrap(true);
    label->setFont(police_grasse());
    return label;
}

namespace {

// A house with a lit window and a signal arc above its roof, on a 64-unit square.
void dessine_maison(QPainter &p)
{
    // Later shapes cover earlier ones, so the order matters: background, roof, walls, then window
    // and door. The walls start at 33, one unit above the roof's base at 34, so the two overlap.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x4e, 0x8c));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);

    QPainterPath toit;
    toit.moveTo(10, 34);
    toit.lineTo(32, 14);
    toit.lineTo(54, 34);
    toit.closeSubpath();
    p.setBrush(QColor(0xd9, 0x3a, 0x2b));
    p.drawPath(toit);
    p.setBrush(QColor(0xf4, 0xf1, 0xe8));
    p.drawRect(QRectF(16, 33, 32, 23));
    p.setBrush(QColor(0xff, 0xc8, 0x2e));
    p.drawRect(QRectF(22, 38, 9, 8));
    p.setBrush(QColor(0x5a, 0x3a, 0x22));
    p.drawRect(QRectF(36, 40, 8, 16));

    QPen arc(QColor(0xff, 0xc8, 0x2e), 3.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    // Angles count in sixteenths of a degree, anticlockwise from three o'clock: 90 * 16 is the
    // upper right quarter. Both arcs share the centre (48, 12).
    p.drawArc(QRectF(40, 4, 16, 16), 0 * 16, 90 * 16);
    p.drawArc(QRectF(46, 10, 4, 4), 0 * 16, 90 * 16);
}

} // namespace

QIcon icone_application()
{
    QIcon icone;
    // Draws every size from the shapes instead of shrinking one image; at 16 pixels the scale is
    // 0.25, so the 3.5-unit pen is 0.875 pixel wide.
    for (const int taille : {16, 24, 32, 48, 64}) {
        QPixmap image(taille, taille);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.scale(taille / 64.0, taille / 64.0);
        dessine_maison(p);
        p.end();
        icone.addPixmap(image);
    }
    return icone;
}

BoutonGras::BoutonGras(const QString &texte, const QRect &rect, QWidget *parent) : QPushButton(texte, parent)
{
    setGeometry(rect);
    setFont(police_grasse());
}

void BoutonGras::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Kept before the option's copy is cleared; the button's own text() is not touched.
    const QString texte = option.text;
    // The style draws the bevel and the focus frame; the caption is drawn wrapped.
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);
    QRect zone = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (isDown() || isChecked())
        zone.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    // An enabled button keeps the Active colour even when its window is not the active one.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(zone, Qt::AlignCenter | Qt::TextWordWrap, texte);
}

EtiquetteChemin::EtiquetteChemin(QWidget *parent) : QLabel(parent) {}

void EtiquetteChemin::montre(const QString &chemin)
{
    setText(chemin);
    setToolTip(chemin);
}

QString EtiquetteChemin::texte_affiche() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void EtiquetteChemin::paintEvent(QPaintEvent *)
{
    // The background is filled before this (autoFillBackground); only the text is drawn.
    QPainter p(this);
    // Stands in for QLabel's own painting, so frames, rich text and word wrap have no effect here;
    // alignment and the disabled look still do.
    style()->drawItemText(&p, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          texte_affiche(), foregroundRole());
}
