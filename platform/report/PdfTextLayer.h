#pragma once

#include <QByteArray>
#include <QList>
#include <QPaintDevice>
#include <QString>
#include <QStringList>

#include <memory>

namespace kw::report {

/// The text layer of the PDFs we write, made equal to the text drawn.
///
/// Qt's PDF writer names each glyph's text by the font's character map, taking the lowest code point
/// that maps to the glyph and looking only at the Basic Multilingual Plane: the CJK fonts draw 马 and
/// the radical ⻢ with one glyph, so the text layer says ⻢; a name with 𠈌 loses the character; a
/// character no font draws has no text at all. The drawing itself is right, so the pages are kept as
/// they are and only their text is corrected afterwards, from what the painter actually drew:
///
/// - TextRecorder is a paint device that keeps, page by page, the text of every text item the painter
///   hands to its engine. Painted with the same fonts and resolution as the PDF, it gets the same
///   items in the same order as the PDF writer, one per text object of the page.
/// - apply() pairs each text object of the PDF with its item and each glyph with its character, then
///   rewrites every font's character map (ToUnicode) so a glyph says the character it was drawn for,
///   beyond the BMP too. Where one glyph stood for different characters (a radical and its ideograph
///   both in the data, or several characters that no font can draw), the drawing of each such glyph is
///   marked with the exact text it stands for (ActualText).
class PdfTextLayer
{
public:
    /// A paint device that records text items instead of drawing. Paint pages on it as on the PDF
    /// writer, with newPage() between them.
    class TextRecorder : public QPaintDevice
    {
    public:
        /// A device of \a dpi (the PDF writer's resolution, so fonts resolve alike).
        explicit TextRecorder(int dpi);
        ~TextRecorder() override;

        QPaintEngine *paintEngine() const override;
        /// Starts the next page.
        void newPage();
        /// The texts of the items drawn, per page.
        const QList<QStringList> &pages() const;

    protected:
        int metric(PaintDeviceMetric metric) const override;

    private:
        class Engine;
        int m_dpi;
        std::unique_ptr<Engine> m_engine;
    };

    /// \a pdf, as Qt's PDF writer wrote it, with its text layer made equal to \a pages (TextRecorder's
    /// record of the same painting). When the PDF and the record do not pair up, the PDF is returned
    /// unchanged and \a error says why.
    static QByteArray apply(const QByteArray &pdf, const QList<QStringList> &pages, QString *error = nullptr);
};

} // namespace kw::report
