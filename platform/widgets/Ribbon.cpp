/*
 * Builds a ribbon in three layers: a tab widget of pages, each page a row of framed tool bars, and
 * each tool bar a row of large buttons above a caption. Each layer creates its children with
 * itself as parent and returns them, so callers can name, connect or fill them. Object names are
 * set on every page, bar and button.
 */
#include "Ribbon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace kw::ui {

namespace {

constexpr int kLargeIcon = 32;

// A 32 px icon with its text under it, drawn flat until hovered, and expanding vertically so the
// buttons fill the group's height above the caption.
QToolButton *largeButton(const QString &objectName, const QString &caption, const QIcon &icon, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setText(caption);
    b->setIcon(icon);
    b->setIconSize(QSize(kLargeIcon, kLargeIcon));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return b;
}

} // namespace

RibbonToolBar::RibbonToolBar(const QString &caption, QWidget *parent)
    : QFrame(parent), m_buttons(new QHBoxLayout), m_caption(new QLabel(caption, this))
{
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 2);
    column->setSpacing(2);
    m_buttons->setSpacing(2);
    // The buttons' row is created without a parent and taken over by this layout; stretch 1 gives
    // it the spare height and leaves the caption at its own size.
    column->addLayout(m_buttons, 1);
    m_caption->setAlignment(Qt::AlignHCenter);
    m_caption->setEnabled(false); // drawn subdued, as a caption
    column->addWidget(m_caption);
}

QString RibbonToolBar::caption() const
{
    return m_caption->text();
}

QToolButton *RibbonToolBar::addLargeButton(const QString &objectName, const QString &caption, const QIcon &icon)
{
    QToolButton *b = largeButton(objectName, caption, icon, this);
    m_buttons->addWidget(b);
    return b;
}

QToolButton *RibbonToolBar::addMenuButton(const QString &objectName, const QString &caption, QMenu *menu,
                                          const QIcon &icon)
{
    QToolButton *b = largeButton(objectName, caption, icon, this);
    b->setMenu(menu);
    // Pressing anywhere on the button opens the menu at once. The button does not take ownership
    // of the menu.
    b->setPopupMode(QToolButton::InstantPopup);
    m_buttons->addWidget(b);
    return b;
}

RibbonPage::RibbonPage(QWidget *parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(2, 2, 2, 2);
    // The trailing stretch packs the tool bars to the left.
    m_layout->addStretch(1);
}

RibbonToolBar *RibbonPage::addToolBar(const QString &objectName, const QString &caption)
{
    auto *bar = new RibbonToolBar(caption, this);
    bar->setObjectName(objectName);
    // Inserted before the stretch so bars keep the order they were added: with two bars the count
    // is 3, so the new bar goes to index 2.
    m_layout->insertWidget(m_layout->count() - 1, bar);
    return bar;
}

Ribbon::Ribbon(QWidget *parent) : QTabWidget(parent)
{
    // Tabs drawn flat in document mode and fixed in place.
    setDocumentMode(true);
    setMovable(false);
}

RibbonPage *Ribbon::addPage(const QString &objectName, const QString &caption)
{
    auto *page = new RibbonPage(this);
    page->setObjectName(objectName);
    addTab(page, caption);
    return page;
}

} // namespace kw::ui
