#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace kw::report::pdf {

/// Appends \a v to \a out as a PDF number: fixed point with at most \a decimals decimals, no trailing
/// zeros, no exponent (PDF readers do not read one).
void appendNumber(QByteArray &out, double v, int decimals = 4);
/// Appends \a v as four hexadecimal digits (a glyph code, a UTF-16 unit).
void appendHex16(QByteArray &out, quint16 v);
/// \a text as a PDF text string: UTF-16BE with its byte order mark, in hexadecimal.
QByteArray textString(const QString &text);
/// \a bytes compressed for /FlateDecode, at zlib's \a level (1 fastest, 9 smallest).
QByteArray deflate(const QByteArray &bytes, int level = 6);

/// A PDF file written front to back: objects get their numbers before they are written (a page can
/// name its fonts before the fonts, known only at the end, are written), and the cross-reference
/// table follows them.
class PdfFile
{
public:
    PdfFile();

    /// A number for an object written later with beginObject().
    int reserve();
    /// Starts object \a number: write its body with add(), then endObject().
    void beginObject(int number);
    void endObject();
    /// A whole object: \a dictionary (without << >>) and, when \a stream is not null, its stream,
    /// already encoded with \a filter ("" for none).
    void object(int number, const QByteArray &dictionary);
    void streamObject(int number, const QByteArray &dictionary, const QByteArray &stream, const char *filter);
    QByteArray &body() { return m_out; }

    /// Ends the file with the cross-reference table and a trailer naming \a root and \a info, with
    /// the file's identifier drawn from its contents.
    QByteArray finish(int root, int info);

private:
    QByteArray m_out;
    std::vector<qint64> m_offsets; // index = object number; 0 = not written yet
};

} // namespace kw::report::pdf
