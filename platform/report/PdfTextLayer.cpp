/*
 * Records the text behind each painter text item while passing every drawing on to QPdfWriter's
 * own engine, then reopens the finished PDF and corrects what its text extracts as. TextRecorder
 * is painted on in place of the writer; its Engine appends each text item to the current page's
 * list, and newPage() starts a new list. apply() reads the PDF through its cross-reference table,
 * finds each page's BT…ET objects and their Tj glyph codes, pairs them in order with the recorded
 * texts, rewrites ToUnicode entries for codes drawn for a single character, and wraps other
 * mismatches in ActualText spans.
 */
#include "PdfTextLayer.h"

#include <QHash>
#include <QMap>
#include <QPaintEngine>
#include <QSet>
#include <QTextItem>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace kw::report {

// ---------------------------------------------------------------------------------------------------
// Recording the text items

namespace {

// The painter hands its state to an engine through the engine's protected state pointer; the
// writer's engine needs it too (it reads the painter from it for the drawings it passes back to
// the base class).
struct StateAccess : QPaintEngine
{
    // A member pointer formed through a derived class may name the protected state, and it works
    // on any QPaintEngine, including the writer's.
    static QPaintEngineState *QPaintEngine::*member() { return &StateAccess::state; }
};

} // namespace

// Stands in front of the writer's engine: each call copies the painter's state across and then
// forwards, and drawTextItem also records the item's text.
class PdfTextLayer::TextRecorder::Engine : public QPaintEngine
{
public:
    // The writer's own features, so the painter treats this engine exactly as it treats the writer's.
    explicit Engine(QPaintEngine *pdf, QPaintDevice *writer)
        : QPaintEngine(featuresOf(pdf)), m_pdf(pdf), m_writer(writer)
    {
        // One list exists before any drawing, for the first page.
        pages.append(QStringList());
    }

    bool begin(QPaintDevice *) override
    {
        sync();
        // The writer's engine is begun on the writer itself and marked active, as the painter
        // would do for it.
        m_pdf->setPaintDevice(m_writer);
        if (!m_pdf->begin(m_writer))
            return false;
        m_pdf->setActive(true);
        return true;
    }
    bool end() override
    {
        sync();
        const bool ok = m_pdf->end();
        m_pdf->setActive(false);
        return ok;
    }
    Type type() const override { return m_pdf->type(); }

    void updateState(const QPaintEngineState &s) override { sync(), m_pdf->updateState(s); }
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        // Recorded before forwarding, one entry per text item in drawing order; apply() pairs
        // these entries with the PDF's BT…ET objects in the same order.
        pages.last().append(item.text());
        sync(), m_pdf->drawTextItem(p, item);
    }
    void drawRects(const QRect *r, int n) override { sync(), m_pdf->drawRects(r, n); }
    void drawRects(const QRectF *r, int n) override { sync(), m_pdf->drawRects(r, n); }
    void drawLines(const QLine *l, int n) override { sync(), m_pdf->drawLines(l, n); }
    void drawLines(const QLineF *l, int n) override { sync(), m_pdf->drawLines(l, n); }
    void drawEllipse(const QRectF &r) override { sync(), m_pdf->drawEllipse(r); }
    void drawEllipse(const QRect &r) override { sync(), m_pdf->drawEllipse(r); }
    void drawPath(const QPainterPath &p) override { sync(), m_pdf->drawPath(p); }
    void drawPoints(const QPointF *p, int n) override { sync(), m_pdf->drawPoints(p, n); }
    void drawPoints(const QPoint *p, int n) override { sync(), m_pdf->drawPoints(p, n); }
    void drawPolygon(const QPointF *p, int n, PolygonDrawMode m) override { sync(), m_pdf->drawPolygon(p, n, m); }
    void drawPolygon(const QPoint *p, int n, PolygonDrawMode m) override { sync(), m_pdf->drawPolygon(p, n, m); }
    void drawPixmap(const QRectF &r, const QPixmap &pm, const QRectF &sr) override { sync(), m_pdf->drawPixmap(r, pm, sr); }
    void drawTiledPixmap(const QRectF &r, const QPixmap &pm, const QPointF &p) override
    {
        sync(), m_pdf->drawTiledPixmap(r, pm, p);
    }
    void drawImage(const QRectF &r, const QImage &img, const QRectF &sr, Qt::ImageConversionFlags f) override
    {
        sync(), m_pdf->drawImage(r, img, sr, f);
    }

    // One list of item texts per page, in page order.
    QList<QStringList> pages;

private:
    static PaintEngineFeatures featuresOf(QPaintEngine *pdf)
    {
        PaintEngineFeatures out;
        // Tests every one of the 32 flag bits, so this engine reports the same feature set as the
        // writer's.
        for (int i = 0; i < 32; ++i)
            if (const auto bit = PaintEngineFeature(1u << i); pdf->hasFeature(bit))
                out |= bit;
        return out;
    }
    // The painter replaces its state on save and restore; the writer's engine sees the current one.
    void sync() { m_pdf->*StateAccess::member() = state; }

    QPaintEngine *m_pdf;
    QPaintDevice *m_writer;
};

PdfTextLayer::TextRecorder::TextRecorder(QPdfWriter &writer)
    // The writer's engine is reached through the paint device's public interface.
    : m_writer(writer), m_engine(std::make_unique<Engine>(static_cast<QPaintDevice &>(writer).paintEngine(), &writer))
{
}

PdfTextLayer::TextRecorder::~TextRecorder() = default;

QPaintEngine *PdfTextLayer::TextRecorder::paintEngine() const
{
    return m_engine.get();
}

// The new list comes before the writer's page break, so anything drawn after it is recorded on the
// new page.
bool PdfTextLayer::TextRecorder::newPage()
{
    m_engine->pages.append(QStringList());
    return m_writer.newPage();
}

const QList<QStringList> &PdfTextLayer::TextRecorder::pages() const
{
    return m_engine->pages;
}

// The writer's measures, so the painter and its fonts see the writer.
int PdfTextLayer::TextRecorder::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return m_writer.width();
    case PdmHeight: return m_writer.height();
    case PdmWidthMM: return m_writer.widthMM();
    case PdmHeightMM: return m_writer.heightMM();
    case PdmNumColors: return m_writer.colorCount();
    case PdmDepth: return m_writer.depth();
    case PdmDpiX: return m_writer.logicalDpiX();
    case PdmDpiY: return m_writer.logicalDpiY();
    case PdmPhysicalDpiX: return m_writer.physicalDpiX();
    case PdmPhysicalDpiY: return m_writer.physicalDpiY();
    // Ratios are truncated to whole numbers, as metric() returns int.
    case PdmDevicePixelRatio: return int(m_writer.devicePixelRatio());
    case PdmDevicePixelRatioScaled: return int(m_writer.devicePixelRatio() * devicePixelRatioFScale());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Reading and rewriting the PDF

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool inflateStream(const QByteArray &in, QByteArray *out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    out->clear();
    // Output grows 64 KiB at a time until zlib reports the stream end; any error or truncated
    // input returns false.
    char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out->append(chunk, qsizetype(sizeof chunk - z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Compressed as Qt's writer compresses its streams (zlib at its default level), so equal input gives
// equal bytes.
QByteArray deflateStream(const QByteArray &in)
{
    // compressBound gives a buffer large enough for any input; compress2 then sets size to the
    // real length.
    uLongf size = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(in.constData()),
                  uLong(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(qsizetype(size));
    return out;
}

// The number after \a key in \a text ("/Contents 9 0 R" → 9), or -1.
qsizetype numberAfter(const QByteArray &text, const QByteArray &key, qsizetype from = 0)
{
    qsizetype at = text.indexOf(key, from);
    if (at < 0)
        return -1;
    at += key.size();
    // Skips blanks and line ends after the key; with no digits following, the empty number fails
    // and gives -1.
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    qsizetype end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    bool ok = false;
    const qsizetype n = text.mid(at, end - at).toLongLong(&ok);
    return ok ? n : -1;
}

// The references "N 0 R" in \a text, in order.
QList<int> references(const QByteArray &text)
{
    QList<int> out;
    // simplified() collapses whitespace, so "3 0 R 7 0 R" on any lines gives 3 and 7; only
    // generation-0 references are found.
    const QList<QByteArray> words = text.simplified().split(' ');
    for (qsizetype i = 0; i + 2 < words.size(); ++i) {
        bool ok = false;
        const int n = words[i].toInt(&ok);
        if (ok && words[i + 1] == "0" && words[i + 2] == "R")
            out << n;
    }
    return out;
}

// A PDF as Qt's writer lays it out: a header, numbered objects, one cross-reference table, a trailer.
class PdfFile
{
public:
    // Splits a PDF into its header, objects and trailer, each object running from its table offset
    // to the next object's offset.
    bool read(const QByteArray &pdf, QString *error)
    {
        // The last startxref is the one a reader uses.
        const qsizetype sx = pdf.lastIndexOf("startxref");
        const qsizetype xref = sx < 0 ? -1 : numberAfter(pdf, "startxref", sx);
        if (xref < 0 || xref >= pdf.size() || !pdf.mid(xref).startsWith("xref")) {
            setError(error, QStringLiteral("PDF without a cross-reference table"));
            return false;
        }
        const qsizetype trailer = pdf.indexOf("trailer", xref);
        if (trailer < 0) {
            setError(error, QStringLiteral("PDF without a trailer"));
            return false;
        }
        const QList<QByteArray> words = pdf.mid(xref, trailer - xref).simplified().split(' ');
        // "xref 0 N" then N entries of offset, generation, kind.
        if (words.size() < 3 || words[1] != "0") {
            setError(error, QStringLiteral("unreadable cross-reference table"));
            return false;
        }
        const int count = words[2].toInt();
        // The table must hold exactly count entries, e.g. "xref 0 4" followed by 12 words.
        if (count <= 0 || words.size() != 3 + 3 * qsizetype(count)) {
            setError(error, QStringLiteral("unreadable cross-reference table"));
            return false;
        }
        std::vector<std::pair<qsizetype, int>> starts;
        // Entry 0 is the head of the free list; only entries marked "n" are objects in use.
        for (int i = 1; i < count; ++i)
            if (words[3 + 3 * i + 2] == "n")
                starts.emplace_back(words[3 + 3 * i].toLongLong(), i);
        // Sorted by offset, each object ends where the next one starts and the last ends at the
        // table.
        std::sort(starts.begin(), starts.end());
        if (starts.empty() || starts.front().first <= 0) {
            setError(error, QStringLiteral("PDF without objects"));
            return false;
        }
        m_size = count;
        m_head = pdf.left(starts.front().first);
        for (size_t i = 0; i < starts.size(); ++i) {
            const qsizetype begin = starts[i].first;
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1].first : xref;
            const QByteArray bytes = pdf.mid(begin, end - begin);
            // An object that does not start with its own "N 0 obj" means the table and the bytes
            // disagree.
            if (end <= begin || !bytes.startsWith(QByteArray::number(starts[i].second) + " 0 obj")) {
                setError(error, QStringLiteral("object %1 is not where the table says").arg(starts[i].second));
                return false;
            }
            m_at.insert(starts[i].second, qsizetype(m_objects.size()));
            m_objects.push_back({starts[i].second, bytes});
        }
        // The trailer keeps everything up to startxref, which write() emits again with the new
        // offset.
        m_trailer = pdf.mid(trailer, sx - trailer);
        return true;
    }

    QByteArray write() const
    {
        QByteArray out = m_head;
        // Objects absent from the read are written as free entries.
        std::vector<qsizetype> offsets(size_t(m_size), -1);
        for (const Object &o : m_objects) {
            offsets[size_t(o.number)] = out.size();
            out += o.bytes;
        }
        const qsizetype xref = out.size();
        // Each entry is 20 bytes: a 10-digit offset, a 5-digit generation, its kind, a space and a
        // line feed.
        out += "xref\n0 " + QByteArray::number(m_size) + "\n0000000000 65535 f \n";
        for (int i = 1; i < m_size; ++i)
            out += offsets[size_t(i)] < 0 ? QByteArray("0000000000 65535 f \n")
                                          : QByteArray::number(offsets[size_t(i)]).rightJustified(10, '0') + " 00000 n \n";
        out += m_trailer;
        out += "startxref\n" + QByteArray::number(xref) + " \n%%EOF\n";
        return out;
    }

    const QByteArray *object(qsizetype number) const
    {
        const auto it = m_at.find(number);
        return it == m_at.end() ? nullptr : &m_objects[size_t(*it)].bytes;
    }
    void setObject(qsizetype number, const QByteArray &bytes) { m_objects[size_t(m_at.value(number))].bytes = bytes; }

    const QByteArray &trailer() const { return m_trailer; }

    // The data of stream object \a number, inflated when it is compressed.
    bool stream(qsizetype number, QByteArray *data) const
    {
        Span s;
        if (!locate(number, &s))
            return false;
        const QByteArray raw = object(number)->mid(s.start, s.length);
        if (!s.compressed) {
            *data = raw;
            return true;
        }
        return inflateStream(raw, data);
    }

    // Replaces the data of stream object \a number (compressed again when it was) and its length.
    bool setStream(qsizetype number, const QByteArray &data)
    {
        Span s;
        if (!locate(number, &s))
            return false;
        // Recompressed when the stream was compressed; an empty result means compression failed.
        const QByteArray raw = s.compressed ? deflateStream(data) : data;
        if (s.compressed && raw.isEmpty())
            return false;
        QByteArray bytes = *object(number);
        bytes.replace(s.start, s.length, raw);
        const QByteArray length = QByteArray::number(raw.size());
        // An indirect length is written as a new length object; a direct length is replaced in the
        // dictionary in place.
        if (s.lengthObject > 0) {
            setObject(s.lengthObject, QByteArray::number(s.lengthObject) + " 0 obj\n" + length + "\nendobj\n");
        } else {
            const qsizetype at = bytes.indexOf("/Length ");
            const qsizetype from = at + 8;
            qsizetype to = from;
            while (to < bytes.size() && bytes[to] >= '0' && bytes[to] <= '9')
                ++to;
            bytes.replace(from, to - from, length);
        }
        setObject(number, bytes);
        return true;
    }

private:
    struct Object
    {
        int number;
        QByteArray bytes;
    };
    struct Span
    {
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype lengthObject = 0;
        bool compressed = false;
    };

    bool locate(qsizetype number, Span *s) const
    {
        const QByteArray *bytes = object(number);
        if (!bytes)
            return false;
        const qsizetype dict = bytes->indexOf("<<");
        // Data is found only after exactly ">>\nstream\n", the spelling this reader expects.
        qsizetype data = bytes->indexOf(">>\nstream\n", dict);
        if (dict < 0 || data < 0)
            return false;
        const QByteArray head = bytes->mid(dict, data - dict);
        // Skips the 10 bytes of ">>\nstream\n".
        data += 10;
        const qsizetype lengthAt = head.indexOf("/Length ");
        if (lengthAt < 0)
            return false;
        qsizetype length = numberAfter(head, "/Length ", lengthAt);
        // "/Length 10 0 R": the length is object 10.
        const QByteArray rest = head.mid(lengthAt + 8).simplified();
        const QList<QByteArray> words = rest.split(' ');
        if (words.size() >= 3 && words[1] == "0" && words[2].startsWith('R')) {
            s->lengthObject = length;
            const QByteArray *lengthObject = object(length);
            // The length object's value is the number after "obj".
            length = lengthObject ? numberAfter(*lengthObject, "obj") : -1;
        }
        if (length < 0 || data + length > bytes->size())
            return false;
        s->start = data;
        s->length = length;
        // Any mention of FlateDecode in the dictionary marks the data as compressed.
        s->compressed = head.contains("/FlateDecode");
        return true;
    }

    QByteArray m_head;
    std::vector<Object> m_objects;
    QHash<qsizetype, qsizetype> m_at;
    QByteArray m_trailer;
    int m_size = 0;
};

// ---------------------------------------------------------------------------------------------------
// Character maps

using CharMap = QMap<quint16, QString>; // glyph code → text

// E.g. 0x41 gives "0041".
QByteArray hex4(uint v)
{
    return QByteArray::number(v, 16).toUpper().rightJustified(4, '0');
}

// Each UTF-16 unit becomes four hex digits, so a surrogate pair gives eight.
QByteArray utf16Hex(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        out += hex4(c.unicode());
    return out;
}

QString fromUtf16Hex(const QByteArray &hex)
{
    QString out;
    // A trailing group shorter than four digits is ignored.
    for (qsizetype i = 0; i + 4 <= hex.size(); i += 4)
        out += QChar(char16_t(hex.mid(i, 4).toUShort(nullptr, 16)));
    return out;
}

// Reads the bfchar and bfrange entries of a ToUnicode CMap.
CharMap readCharMap(const QByteArray &cmap)
{
    CharMap out;
    enum { None, Char, Range } section = None;
    // Entries are read one per line; a line outside a bfchar or bfrange section is skipped.
    for (const QByteArray &rawLine : cmap.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.endsWith("beginbfchar")) { section = Char; continue; }
        if (line.endsWith("beginbfrange")) { section = Range; continue; }
        if (line.startsWith("endbf")) { section = None; continue; }
        if (section == None)
            continue;
        // The hex strings of the line, in order.
        QList<QByteArray> hex;
        for (qsizetype at = line.indexOf('<'); at >= 0; at = line.indexOf('<', at + 1)) {
            const qsizetype end = line.indexOf('>', at);
            if (end < 0)
                break;
            hex << line.mid(at + 1, end - at - 1);
        }
        if (section == Char && hex.size() == 2) {
            out.insert(hex[0].toUShort(nullptr, 16), fromUtf16Hex(hex[1]));
        } else if (section == Range && hex.size() >= 3) {
            const uint from = hex[0].toUShort(nullptr, 16);
            const uint to = hex[1].toUShort(nullptr, 16);
            // An array range gives each code its own text in order, stopping if the array runs
            // out.
            if (line.contains('[')) {
                for (uint g = from; g <= to && qsizetype(g - from) + 2 < hex.size(); ++g)
                    out.insert(quint16(g), fromUtf16Hex(hex[qsizetype(g - from) + 2]));
            } else {
                // Otherwise the start text's last unit counts up: <0041> <0043> <0061> maps the
                // three codes to "a", "b" and "c".
                QString text = fromUtf16Hex(hex[2]);
                for (uint g = from; g <= to && !text.isEmpty(); ++g) {
                    out.insert(quint16(g), text);
                    text.back() = QChar(char16_t(text.back().unicode() + 1));
                }
            }
        }
    }
    return out;
}

// A ToUnicode CMap for \a map: runs of consecutive codes (within one high byte, as CMaps require)
// as ranges with an array of texts, at most 100 entries a section.
QByteArray writeCharMap(const CharMap &map)
{
    QByteArray out = "/CIDInit /ProcSet findresource begin\n"
                     "12 dict begin\n"
                     "begincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def\n"
                     "/CMapType 2 def\n"
                     "1 begincodespacerange\n"
                     "<0000> <FFFF>\n"
                     "endcodespacerange\n";
    QList<QByteArray> entries;
    for (auto it = map.begin(); it != map.end();) {
        const uint start = it.key();
        QByteArray texts = '<' + utf16Hex(it.value()) + '>';
        uint last = start;
        // A range never crosses a high byte: codes 0x00FE, 0x00FF and 0x0100 give <00FE> <00FF>
        // and a separate <0100> <0100>.
        for (++it; it != map.end() && it.key() == last + 1 && (it.key() >> 8) == (start >> 8); ++it) {
            texts += " <" + utf16Hex(it.value()) + '>';
            last = it.key();
        }
        entries << '<' + hex4(start) + "> <" + hex4(last) + "> [" + texts + "]\n";
    }
    // At most 100 entries to a bfrange section, as the count before each section states.
    for (qsizetype i = 0; i < entries.size(); i += 100) {
        const qsizetype n = std::min<qsizetype>(100, entries.size() - i);
        out += QByteArray::number(n) + " beginbfrange\n";
        for (qsizetype j = i; j < i + n; ++j)
            out += entries[j];
        out += "endbfrange\n";
    }
    out += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Text objects of a page

// Code points that the painter hands over but draws no glyph for (line breaks, format controls).
bool drawsGlyph(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: return true;
    }
}

// Code points counted against a text object's glyphs: only characters that draw a glyph.
QList<char32_t> drawnCharacters(const QString &text)
{
    QList<char32_t> out;
    for (const char32_t c : text.toUcs4())
        if (drawsGlyph(c))
            out << c;
    return out;
}

struct GlyphLine
{
    // Offsets into the content stream, so the line can be wrapped in marked content without
    // copying it.
    qsizetype begin; // the line "x y Td <code> Tj\n"
    qsizetype end;   // just past its line feed
    quint16 code;
};

// One BT … ET of Qt's writer: its font and the glyphs it draws. A synthesised bold face draws them a
// second time, marked by the writer as having no text of its own; only the first drawing counts.
struct TextObject
{
    QByteArray font; // resource name, "F7"
    std::vector<GlyphLine> glyphs;
};

// A page's content holds hundreds of thousands of lines; they are looked at in place.
std::vector<TextObject> textObjects(const QByteArray &content)
{
    std::vector<TextObject> out;
    bool inText = false;
    bool counting = false;
    const char *const data = content.constData();
    const qsizetype size = content.size();
    qsizetype at = 0;
    while (at < size) {
        // Lines are found with memchr and viewed in place; no line is copied.
        const char *nl = static_cast<const char *>(memchr(data + at, '\n', size_t(size - at)));
        const qsizetype end = nl ? nl - data + 1 : size;
        const QByteArrayView line = QByteArrayView(data + at, end - at).trimmed();
        if (line == "BT") {
            inText = counting = true;
            out.push_back({});
        } else if (line == "ET") {
            inText = counting = false;
        } else if (inText) {
            // "/F7 12 Tf" gives the resource name "F7".
            if (line.startsWith("/F") && line.contains(" Tf")) {
                out.back().font = line.sliced(1, line.indexOf(' ') - 1).toByteArray();
            } else if (line.endsWith("BDC")) {
                counting = false;
            } else if (counting && line.endsWith("> Tj")) {
                const qsizetype lt = line.lastIndexOf('<');
                bool ok = false;
                // "<002A> Tj" gives code 0x002A; the 5 excluded bytes are "> Tj" and the closing
                // ">" of the hex string.
                const quint16 code = line.sliced(lt + 1, line.size() - lt - 5).toUShort(&ok, 16);
                if (ok)
                    out.back().glyphs.push_back({at, end, code});
            }
        }
        at = end;
    }
    return out;
}

// Whether Qt's text \a qt for a glyph drawn for \a c can stand for the same glyph: the character
// itself, a compatibility form of it (a Kangxi radical, a compatibility ideograph, a no-break space),
// a radical of the supplement block for an ideograph (the block has no compatibility mappings), or a
// control character (the writer maps the missing-glyph box to U+0000, and a space to a tab where the
// font maps both to one glyph). Anything else means the record and the PDF do not pair up.
bool sameGlyphText(const QString &qt, char32_t c)
{
    const QString own = QString::fromUcs4(&c, 1);
    if (qt == own || std::all_of(qt.begin(), qt.end(), [](QChar q) { return q.category() == QChar::Other_Control; }))
        return true;
    const QList<uint> chars = qt.toUcs4();
    // CJK Radicals Supplement: any Han ideograph is accepted for it.
    if (chars.size() == 1 && chars[0] >= 0x2E80 && chars[0] <= 0x2EFF)
        return QChar::script(c) == QChar::Script_Han;
    // Compatibility forms match when both normalise to the same NFKC text.
    return qt.normalized(QString::NormalizationForm_KC) == own.normalized(QString::NormalizationForm_KC);
}

QByteArray actualText(const QString &text)
{
    // FEFF marks the UTF-16BE text string, e.g. "é" gives <FEFF00E9>.
    return "/Span <</ActualText <FEFF" + utf16Hex(text) + ">>> BDC\n";
}

struct Page
{
    // Object number of the page's content stream.
    qsizetype content = 0;
    QByteArray data;
    std::vector<TextObject> objects;
    // Read from "/Font <<"; entries are four words, "/F7 12 0 R", with the name kept without its
    // slash.
    QHash<QByteArray, qsizetype> fonts; // resource name → font object
};

} // namespace

// Returns the input unchanged when the PDF cannot be read, the page counts differ or nothing needs
// changing; error receives the problems found.
QByteArray PdfTextLayer::apply(const QByteArray &pdf, const QList<QStringList> &recorded, QString *error)
{
    PdfFile file;
    if (!file.read(pdf, error))
        return pdf;
    auto fail = [&](const QString &why) {
        setError(error, why);
        return pdf;
    };

    // The pages in order: catalogue → page tree → kids.
    const QByteArray *catalog = file.object(numberAfter(file.trailer(), "/Root"));
    const QByteArray *tree = catalog ? file.object(numberAfter(*catalog, "/Pages")) : nullptr;
    if (!tree || !tree->contains("/Kids"))
        return fail(QStringLiteral("PDF without a page tree"));
    const qsizetype kidsAt = tree->indexOf("/Kids");
    const QList<int> kids = references(tree->mid(kidsAt, tree->indexOf(']', kidsAt) - kidsAt));
    // A different page count means nothing can be paired, so the whole PDF is left as it was.
    if (kids.size() != recorded.size())
        return fail(QStringLiteral("the PDF has %1 pages, the record %2").arg(kids.size()).arg(recorded.size()));

    std::vector<Page> pages;
    for (const int kid : kids) {
        const QByteArray *page = file.object(kid);
        const QByteArray *resources = page ? file.object(numberAfter(*page, "/Resources")) : nullptr;
        Page p;
        p.content = page ? numberAfter(*page, "/Contents") : -1;
        if (!resources || p.content < 0 || !file.stream(p.content, &p.data))
            return fail(QStringLiteral("unreadable page object %1").arg(kid));
        const qsizetype fontsAt = resources->indexOf("/Font <<");
        if (fontsAt >= 0) {
            const QByteArray dict = resources->mid(fontsAt + 8, resources->indexOf(">>", fontsAt) - fontsAt - 8);
            const QList<QByteArray> words = dict.simplified().split(' ');
            for (qsizetype i = 0; i + 3 < words.size(); i += 4)
                p.fonts.insert(words[i].mid(1), words[i + 1].toLongLong());
        }
        p.objects = textObjects(p.data);
        pages.push_back(std::move(p));
    }

    // Each font's map as Qt wrote it, and what its glyphs were drawn for.
    struct Font
    {
        qsizetype toUnicode = -1;
        CharMap map;
        QMap<quint16, QSet<char32_t>> drawn;
    };
    std::map<qsizetype, Font> fonts;
    // Caches each font object's map; a font without a readable ToUnicode stream gives null and is
    // not cached.
    auto fontOf = [&](const Page &p, const TextObject &t) -> Font * {
        const qsizetype number = p.fonts.value(t.font, -1);
        auto it = fonts.find(number);
        if (it != fonts.end())
            return &it->second;
        const QByteArray *object = file.object(number);
        Font f;
        f.toUnicode = object ? numberAfter(*object, "/ToUnicode") : -1;
        QByteArray cmap;
        if (f.toUnicode < 0 || !file.stream(f.toUnicode, &cmap))
            return nullptr;
        f.map = readCharMap(cmap);
        return &fonts.emplace(number, std::move(f)).first->second;
    };

    // Pair every text object with its recorded item: items that draw no glyph have no object.
    struct Pairing
    {
        Font *font;
        QList<char32_t> chars; // per glyph when the counts agree
        bool perGlyph;
    };
    // A page that does not pair up keeps the writer's text; the others are still corrected.
    std::vector<std::vector<Pairing>> pairings(pages.size());
    QStringList problems;
    for (size_t pi = 0; pi < pages.size(); ++pi) {
        Page &p = pages[pi];
        // Texts that draw no glyph have no BT…ET object and are dropped, so items and objects pair
        // by index.
        std::vector<QList<char32_t>> items;
        for (const QString &text : recorded[qsizetype(pi)]) {
            QList<char32_t> chars = drawnCharacters(text);
            if (!chars.isEmpty())
                items.push_back(std::move(chars));
        }
        if (items.size() != p.objects.size()) {
            problems << QStringLiteral("page %1 has %2 text objects, the record %3 texts")
                            .arg(pi + 1).arg(p.objects.size()).arg(items.size());
            continue;
        }
        std::vector<Pairing> page;
        QString problem;
        for (size_t oi = 0; oi < p.objects.size() && problem.isEmpty(); ++oi) {
            const TextObject &t = p.objects[oi];
            Font *font = fontOf(p, t);
            if (!font) {
                problem = QStringLiteral("page %1: font %2 has no readable text map").arg(pi + 1).arg(QString::fromLatin1(t.font));
                break;
            }
            // Counts differ when a glyph stands for several characters or the reverse; such an
            // object is then handled as a whole.
            const bool perGlyph = qsizetype(t.glyphs.size()) == items[oi].size();
            for (size_t g = 0; perGlyph && g < t.glyphs.size(); ++g) {
                const auto known = font->map.find(t.glyphs[g].code);
                // Only codes already in the map are checked; a map entry for another character
                // means the record is out of step, and the page is left alone.
                if (known != font->map.end() && !sameGlyphText(*known, items[oi][qsizetype(g)])) {
                    problem = QStringLiteral("page %1: a glyph of “%2” reads “%3”")
                                  .arg(pi + 1).arg(QString::fromUcs4(items[oi].constData(), items[oi].size()), *known);
                    break;
                }
            }
            page.push_back({font, items[oi], perGlyph});
        }
        if (!problem.isEmpty()) {
            problems << problem;
            continue;
        }
        // What codes were drawn for is gathered only from pages that paired completely.
        for (size_t oi = 0; oi < page.size(); ++oi)
            for (size_t g = 0; page[oi].perGlyph && g < p.objects[oi].glyphs.size(); ++g)
                page[oi].font->drawn[p.objects[oi].glyphs[g].code].insert(page[oi].chars[qsizetype(g)]);
        pairings[pi] = std::move(page);
    }
    // Every problem joined, or an empty string when all pages paired.
    setError(error, problems.join(QStringLiteral("; ")));
    bool changed = false;

    // A glyph drawn for one character says that character.
    for (auto &[number, font] : fonts) {
        bool mapChanged = false;
        for (auto it = font.drawn.begin(); it != font.drawn.end(); ++it) {
            // A code drawn for different characters anywhere keeps its map entry and gets
            // ActualText spans instead.
            if (it->size() != 1)
                continue;
            const char32_t c = *it->begin();
            const QString text = QString::fromUcs4(&c, 1);
            if (font.map.value(it.key()) != text) {
                font.map.insert(it.key(), text);
                mapChanged = true;
            }
        }
        // A map that cannot be rewritten abandons the whole run and returns the input unchanged.
        if (mapChanged && !file.setStream(font.toUnicode, writeCharMap(font.map)))
            return fail(QStringLiteral("cannot rewrite the text map of font object %1").arg(number));
        changed = changed || mapChanged;
    }

    // Where the map still says something else, the drawing carries its own text.
    for (size_t pi = 0; pi < pages.size(); ++pi) {
        Page &p = pages[pi];
        // Pages that did not pair keep the writer's text.
        if (pairings[pi].size() != p.objects.size())
            continue;
        // Insertions are ascending because objects and glyphs are visited in content order; an EMC
        // at one glyph's end comes before a span opening at the next glyph's start.
        std::vector<std::pair<qsizetype, QByteArray>> inserts; // position → text, ascending
        for (size_t oi = 0; oi < p.objects.size(); ++oi) {
            const TextObject &t = p.objects[oi];
            const Pairing &pair = pairings[pi][oi];
            if (t.glyphs.empty())
                continue;
            // Each glyph whose map entry still differs gets its own span around its Tj line.
            if (pair.perGlyph) {
                for (size_t g = 0; g < t.glyphs.size(); ++g) {
                    const char32_t c = pair.chars[qsizetype(g)];
                    const QString own = QString::fromUcs4(&c, 1);
                    if (pair.font->map.value(t.glyphs[g].code) == own)
                        continue;
                    inserts.emplace_back(t.glyphs[g].begin, actualText(own));
                    inserts.emplace_back(t.glyphs[g].end, "EMC\n");
                }
                continue;
            }
            // Otherwise the whole object is compared as one text and wrapped in one span from its
            // first Tj to its last.
            QString mapped;
            for (const GlyphLine &g : t.glyphs)
                mapped += pair.font->map.value(g.code);
            const QString own = QString::fromUcs4(pair.chars.constData(), pair.chars.size());
            if (mapped == own)
                continue;
            inserts.emplace_back(t.glyphs.front().begin, actualText(own));
            inserts.emplace_back(t.glyphs.back().end, "EMC\n");
        }
        if (inserts.empty())
            continue;
        QByteArray data;
        data.reserve(p.data.size() + 64 * qsizetype(inserts.size()));
        qsizetype from = 0;
        for (const auto &[at, text] : inserts) {
            data.append(p.data.constData() + from, at - from);
            data += text;
            from = at;
        }
        data.append(p.data.constData() + from, p.data.size() - from);
        if (!file.setStream(p.content, data))
            return fail(QStringLiteral("cannot rewrite the content of page %1").arg(pi + 1));
        changed = true;
    }
    // Unchanged content returns the original bytes rather than a rewritten equal file.
    return changed ? file.write() : pdf;
}

} // namespace kw::report
