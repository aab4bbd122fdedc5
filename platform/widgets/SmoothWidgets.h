#pragma once

#include <QPushButton>
#include <QWidget>

namespace kw::ui {

/// A title drawn with a larger, soft shadow text behind it (the login window's heading).
class SmoothLabel : public QWidget
{
    Q_OBJECT

public:
    /// A label showing \a text.
    explicit SmoothLabel(const QString &text, QWidget *parent = nullptr);
    /// The text in front.
    QString text() const { return m_text; }
    /// Sets the text in front.
    void setText(const QString &text);
    /// The text of the shadow (the same text by default).
    QString shadowText() const { return m_shadowText; }
    /// Sets the shadow's text and font.
    void setShadow(const QString &text, const QFont &font);
    /// Top margin of the text in pixels.
    void setTopMargin(int margin);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QString m_shadowText;
    QFont m_shadowFont;
    int m_topMargin = 0;
};

/// A rounded, coloured push button (the login window's button).
class SmoothButton : public QPushButton
{
    Q_OBJECT

public:
    /// A button captioned \a text filled with \a colour and corners rounded by \a rounding pixels.
    SmoothButton(const QString &text, const QColor &colour, int rounding, QWidget *parent = nullptr);
};

} // namespace kw::ui
