#pragma once

#include <QFrame>
#include <QIcon>
#include <QTabWidget>
#include <QToolButton>

class QHBoxLayout;
class QLabel;
class QMenu;

namespace kw::ui {

/// One captioned group of large buttons on a ribbon page; the caption sits under the buttons.
class RibbonToolBar : public QFrame
{
    Q_OBJECT

public:
    /// An empty group captioned \a caption.
    explicit RibbonToolBar(const QString &caption, QWidget *parent = nullptr);
    /// The caption under the buttons.
    QString caption() const;
    /// Adds a large button (caption under the icon) named \a objectName.
    QToolButton *addLargeButton(const QString &objectName, const QString &caption, const QIcon &icon = QIcon());
    /// Adds a large button that opens \a menu when pressed.
    QToolButton *addMenuButton(const QString &objectName, const QString &caption, QMenu *menu,
                               const QIcon &icon = QIcon());

private:
    QHBoxLayout *m_buttons;
    QLabel *m_caption;
};

/// A ribbon page: tool bars side by side.
class RibbonPage : public QWidget
{
    Q_OBJECT

public:
    /// An empty page.
    explicit RibbonPage(QWidget *parent = nullptr);
    /// Adds a tool bar named \a objectName captioned \a caption.
    RibbonToolBar *addToolBar(const QString &objectName, const QString &caption);

private:
    QHBoxLayout *m_layout;
};

/// The ribbon across the top of a window: tabbed pages of captioned tool bars.
class Ribbon : public QTabWidget
{
    Q_OBJECT

public:
    /// An empty ribbon.
    explicit Ribbon(QWidget *parent = nullptr);
    /// Adds a page named \a objectName with the tab caption \a caption.
    RibbonPage *addPage(const QString &objectName, const QString &caption);
};

} // namespace kw::ui
