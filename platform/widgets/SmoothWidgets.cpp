/*
 * A label that paints a faint, offset shadow text behind its text, and a push button coloured from
 * a single colour by a style sheet. The label's setters store their value and call update(), so
 * the next paint uses it.
 */
#include "SmoothWidgets.h"

#include <QPainter>

namespace kw::ui {

SmoothLabel::SmoothLabel(const QString &text, QWidget *parent)
    : QWidget(parent), m_text(text), m_shadowText(text), m_shadowFont(font())
{
}

void SmoothLabel::setText(const QString &text)
{
    m_text = text;
    update();
}

void SmoothLabel::setShadow(const QString &text, const QFont &font)
{
    m_shadowText = text;
    m_shadowFont = font;
    update();
}

void SmoothLabel::setTopMargin(int margin)
{
    m_topMargin = margin;
    update();
}

void SmoothLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The shadow is painted first so the text lies over it. It uses the window text colour at
    // alpha 40 of 255, shifted 2 px right and down. Both texts are centred horizontally at the top
    // of the area below the margin.
    const QRect area = rect().adjusted(0, m_topMargin, 0, 0);
    QColor shadow = palette().color(QPalette::WindowText);
    shadow.setAlpha(40);
    p.setPen(shadow);
    p.setFont(m_shadowFont);
    p.drawText(area.translated(2, 2), Qt::AlignHCenter | Qt::AlignTop, m_shadowText);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(area, Qt::AlignHCenter | Qt::AlignTop, m_text);
}

SmoothButton::SmoothButton(const QString &text, const QColor &colour, int rounding, QWidget *parent)
    : QPushButton(text, parent)
{
    // %2, the colour darkened by 130, is used for both the border and the pressed fill. The third
    // arg() fills %3 with the rounding, so a rounding of 6 gives a 6px radius, and %4 is the hover
    // fill, lightened by 110.
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: %3px; }"
                                 "QPushButton:hover { background-color: %4; }"
                                 "QPushButton:pressed { background-color: %2; }")
                      .arg(colour.name(), colour.darker(130).name())
                      .arg(rounding)
                      .arg(colour.lighter(110).name()));
}

} // namespace kw::ui
