#pragma once

#include <QRectF>
#include <QScrollArea>

namespace kw::report {

class ReportPainter;
class PreviewPageView;

/// Shows one prepared page at a time, scaled to a zoom. It owns no document: it asks the page source
/// for the page count, sizes and drawings each time it paints, so a source whose pages change (edited
/// or prepared again) is shown anew after refresh().
class PreviewWidget : public QScrollArea
{
    Q_OBJECT

public:
    /// How the zoom follows the window.
    enum class ZoomMode { Percent, PageWidth, WholePage };

    /// Smallest and largest zoom, percent.
    static constexpr int kMinZoom = 10;
    static constexpr int kMaxZoom = 800;

    /// An empty preview under \a parent.
    explicit PreviewWidget(QWidget *parent = nullptr);

    /// The pages shown (not owned; null shows nothing). Goes to the first page.
    void setPages(const ReportPainter *pages);
    /// Number of pages of the source.
    int pageCount() const;
    /// The page shown, 0-based (0 when there are none).
    int currentPage() const { return m_page; }
    /// Shows page \a index (clamped to the pages there are).
    void setCurrentPage(int index);
    /// The zoom in percent as currently applied.
    int zoomPercent() const;
    /// The zoom mode.
    ZoomMode zoomMode() const { return m_mode; }
    /// A fixed zoom of \a percent (clamped).
    void setZoomPercent(int percent);
    /// Zoom to the page's width or to the whole page; follows the window's size from then on.
    void setZoomMode(ZoomMode mode);
    /// One step larger / smaller.
    void zoomIn();
    void zoomOut();
    /// Marks \a rect (mm) on page \a page; an empty rect clears the mark.
    void setHighlight(int page, const QRectF &rect);
    /// The marked page and rectangle (mm).
    int highlightPage() const { return m_highlightPage; }
    QRectF highlightRect() const { return m_highlight; }
    /// Re-reads the page source after its pages changed.
    void refresh();

Q_SIGNALS:
    /// The page shown changed.
    void currentPageChanged(int index);
    /// The zoom changed (percent).
    void zoomChanged(int percent);
    /// The page was clicked at \a mm (millimetres from the paper's corner).
    void pageClicked(int page, const QPointF &mm);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class PreviewPageView;
    QSizeF currentPageSize() const;
    double scale() const;
    void relayout();

    const ReportPainter *m_pages = nullptr;
    PreviewPageView *m_view = nullptr;
    int m_page = 0;
    int m_percent = 100;
    ZoomMode m_mode = ZoomMode::WholePage;
    int m_highlightPage = -1;
    QRectF m_highlight;
};

} // namespace kw::report
