#pragma once

#include <QWidget>

namespace kw::report {

class DesignView;

/// A ruler in millimetres along one side of the designed page, counted from the paper's edge; it
/// follows the view's zoom and scrolling and marks where the mouse is.
class DesignRuler : public QWidget
{
    Q_OBJECT

public:
    /// Thickness of a ruler, pixels.
    static constexpr int kThickness = 22;

    /// A ruler along \a orientation of \a view.
    DesignRuler(Qt::Orientation orientation, DesignView &view, QWidget *parent = nullptr);

    /// Marks \a mm (scene millimetres) as where the mouse is.
    void setMark(const QPointF &mm);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Orientation m_orientation;
    DesignView &m_view;
    QPointF m_mark;
};

} // namespace kw::report
