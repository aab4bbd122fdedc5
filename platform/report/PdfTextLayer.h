#pragma once

#include <QByteArray>
#include <QList>
#include <QPaintDevice>
#include <QPdfWriter>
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
/// - TextRecorder is a paint device in front of Qt's PDF writer: the painter paints on it, it hands
///   every drawing to the writer's engine unchanged and keeps, page by page, the text of every text
///   item on the way — so the record has the writer's items in the writer's order, one per text
///   object of the page, and the text is laid out once.
/// - apply() pairs each text object of the PDF with its item and each glyph with its character, then
///   rewrites every font's character map (ToUnicode) so a glyph says the character it was drawn for,
///   beyond the BMP too. Where one glyph stood for different characters (a radical and its ideograph
///   both in the data, or several characters that no font can draw), the drawing of each such glyph is
///   marked with the exact text it stands for (ActualText).
class PdfTextLayer
{
public:
    /// A paint device that draws on \a writer and records the text items on the way. Paint the pages
    /// on it with newPage() between them; the writer must outlive it.
    class TextRecorder : public QPaintDevice
    {
    public:
        explicit TextRecorder(QPdfWriter &writer);
        ~TextRecorder() override;

        QPaintEngine *paintEngine() const override;
        /// Starts the next page, on the writer too; false when the writer could not.
        bool newPage();
        /// The texts of the items drawn, per page.
        const QList<QStringList> &pages() const;

    protected:
        int metric(PaintDeviceMetric metric) const override;

    private:
        class Engine;
        QPdfWriter &m_writer;
        std::unique_ptr<Engine> m_engine;
    };

    /// \a pdf, as Qt's PDF writer wrote it, with its text layer made equal to \a pages (TextRecorder's
    /// record of the same painting). A page whose text objects do not pair up with the record keeps
    /// the writer's text and \a error says why; a file that cannot be read comes back unchanged.
    static QByteArray apply(const QByteArray &pdf, const QList<QStringList> &pages, QString *error = nullptr);
};

} // namespace kw::report
