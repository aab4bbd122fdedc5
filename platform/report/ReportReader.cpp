/*
 * Loads a report template from a file or a byte array into a Report and returns a LoadStatus
 * listing each fault with its line and column. load checks that the file exists, opens and is
 * within the size limit before handing its bytes to read, which repeats the size check and runs
 * one Parser. The parser resets the report, checks the top element and version, then hands each
 * top-level child to readDatasets, readPrint or readPage, which descend to bands and objects. Each
 * element builds one Attrs that reports unknown attribute names and parses typed values against
 * ranges, keeping defaults on bad values.
 */
#include "ReportReader.h"

#include "ReportFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include <cmath>

namespace kw::report {

namespace {

using format::kMaxExtent;

// One pass over the XML. Structural faults (not well-formed, wrong top element, a DTD) end the
// read; faults inside an element (an unknown attribute, a bad number) are listed and the element
// keeps its default for that attribute.
class Parser
{
public:
    // m_bytes only refers to xml, so the array must outlive the parser.
    Parser(const QByteArray &xml, Report *report) : m_bytes(xml), m_xml(xml), m_report(report) {}

    // Clears the report first, so a structural fault leaves an empty report rather than one
    // half-filled from an earlier load.
    LoadStatus run()
    {
        *m_report = Report();
        // Without a usable top element no part of the report is read.
        if (!readTop())
            return m_status;
        // readNextStartElement returns false at the top element's end tag or on an XML error; an
        // error is reported by finish().
        while (m_xml.readNextStartElement()) {
            const QString name = m_xml.name().toString();
            if (name == QLatin1String("datasets"))
                readDatasets();
            else if (name == QLatin1String("print"))
                readPrint();
            else if (name == QLatin1String("page"))
                readPage();
            else
                unknownElement();
        }
        finish();
        return m_status;
    }

private:
    bool readTop()
    {
        if (m_bytes.trimmed().isEmpty()) {
            m_status.faults.append({1, 1, QStringLiteral("文件是空的，没有报表内容")});
            return false;
        }
        // Steps over the prolog (declaration, comments, processing instructions) up to the first
        // start element.
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::DTD) {
                // Templates never need a document type; refusing it keeps entity expansion out.
                fault(QStringLiteral("报表文件不能含有文档类型声明"));
                return false;
            }
            if (token == QXmlStreamReader::StartElement)
                break;
        }
        if (m_xml.hasError()) {
            xmlFault();
            return false;
        }
        // Reached when the tokens ran out without a start element and without a reader error.
        if (!m_xml.isStartElement()) {
            fault(QStringLiteral("文件是空的，没有报表内容"));
            return false;
        }
        // The top element name is compared case-sensitively.
        if (m_xml.name() != format::kTopElement) {
            fault(QStringLiteral("不是报表文件：顶层元素是“%1”，应为“%2”")
                      .arg(m_xml.name().toString(), format::kTopElement));
            return false;
        }
        // Any attribute other than version and title is listed as a fault but does not stop the
        // read.
        Attrs a(this, {QStringLiteral("version"), QStringLiteral("title")});
        // A missing version counts as the current one; a non-integer or one outside 1–1000 is
        // listed and also falls back to the current one. So with kVersion 1, version="2" stops the
        // read while version="0" only adds a fault.
        const int version = a.integer(QStringLiteral("version"), format::kVersion, 1, 1000);
        if (version > format::kVersion) {
            fault(QStringLiteral("报表文件的格式版本 %1 高于本程序能读的版本 %2").arg(version).arg(format::kVersion));
            return false;
        }
        m_report->title = a.text(QStringLiteral("title"));
        return true;
    }

    void finish()
    {
        // Catches errors met while descending, such as input cut off inside a band, which the
        // element loops end on without a word.
        if (m_xml.hasError())
            xmlFault();
    }

    // --- attributes -------------------------------------------------------------------------
    class Attrs
    {
    public:
        // The names are checked once, here, so each element must build exactly one Attrs; a second
        // would list its unknown attributes again.
        Attrs(Parser *p, std::initializer_list<QString> known) : m_p(p), m_attrs(p->m_xml.attributes())
        {
            // Names compare case-sensitively: "Version" is unknown.
            const QSet<QString> allowed(known.begin(), known.end());
            for (const QXmlStreamAttribute &a : m_attrs) {
                if (!allowed.contains(a.name().toString()))
                    m_p->fault(QStringLiteral("元素“%1”没有属性“%2”")
                                   .arg(m_p->m_xml.name().toString(), a.name().toString()));
            }
        }

        bool has(const QString &name) const { return m_attrs.hasAttribute(name); }

        QString text(const QString &name, const QString &def = QString()) const
        {
            // Absent and over-long values both yield def; only the over-long one is a fault.
            if (!has(name))
                return def;
            QString v = m_attrs.value(name).toString();
            if (v.size() > format::kMaxTextChars) {
                bad(name, QStringLiteral("太长"));
                return def;
            }
            return v;
        }

        // Default bounds are ±kMaxExtent; callers pass lo 0 for lengths and 1 for paper sides.
        double number(const QString &name, double def, double lo = -kMaxExtent, double hi = kMaxExtent) const
        {
            if (!has(name))
                return def;
            bool ok = false;
            const double v = m_attrs.value(name).toDouble(&ok);
            if (!ok || !std::isfinite(v) || v < lo || v > hi) {
                bad(name, QStringLiteral("应为 %1 到 %2 之间的数").arg(lo).arg(hi));
                return def;
            }
            return v;
        }

        int integer(const QString &name, int def, int lo, int hi) const
        {
            if (!has(name))
                return def;
            bool ok = false;
            // toInt fails on "1.5", so a fractional value is a fault rather than truncated.
            const int v = m_attrs.value(name).toInt(&ok);
            if (!ok || v < lo || v > hi) {
                bad(name, QStringLiteral("应为 %1 到 %2 之间的整数").arg(lo).arg(hi));
                return def;
            }
            return v;
        }

        bool boolean(const QString &name, bool def) const
        {
            if (!has(name))
                return def;
            const auto v = m_attrs.value(name);
            // Only these four exact spellings count; "True" or "yes" are faults.
            if (v == QLatin1String("true") || v == QLatin1String("1"))
                return true;
            if (v == QLatin1String("false") || v == QLatin1String("0"))
                return false;
            bad(name, QStringLiteral("应为 true 或 false"));
            return def;
        }

        QColor color(const QString &name, const QColor &def) const
        {
            if (!has(name))
                return def;
            // An unreadable colour comes back invalid from QColor::fromString.
            const QColor c = QColor::fromString(m_attrs.value(name));
            if (!c.isValid()) {
                bad(name, QStringLiteral("不是颜色"));
                return def;
            }
            return c;
        }

        // One of the words of \a choices (attribute value → enum value).
        template<typename E>
        E choice(const QString &name, E def, std::initializer_list<std::pair<const char *, E>> choices) const
        {
            if (!has(name))
                return def;
            const auto v = m_attrs.value(name);
            QStringList words;
            // The accepted words are gathered during the scan so the fault can list them, e.g.
            // none/long/short for duplex.
            for (const auto &[word, value] : choices) {
                if (v == QLatin1String(word))
                    return value;
                words << QString::fromLatin1(word);
            }
            bad(name, QStringLiteral("应为 %1 之一").arg(words.join(QLatin1Char('/'))));
            return def;
        }

        void bad(const QString &name, const QString &why) const
        {
            // At most 80 characters of the rejected value are shown; the position recorded is the
            // reader's current one, not that of the attribute.
            m_p->fault(QStringLiteral("属性“%1”的值“%2”无效：%3")
                           .arg(name, m_attrs.value(name).left(80).toString(), why));
        }

    private:
        Parser *m_p;
        QXmlStreamAttributes m_attrs;
    };

    // --- elements ---------------------------------------------------------------------------
    void readDatasets()
    {
        // datasets takes no attributes, so any it has are reported.
        Attrs a(this, {});
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("dataset")) {
                unknownElement();
                continue;
            }
            Attrs d(this, {QStringLiteral("alias")});
            // Trimming makes " A " and "A" one alias.
            const QString alias = d.text(QStringLiteral("alias")).trimmed();
            // Duplicates compare case-insensitively: after "Orders", "orders" is a fault and only
            // the first spelling is kept.
            if (alias.isEmpty())
                fault(QStringLiteral("数据集没有别名"));
            else if (m_report->aliases.contains(alias, Qt::CaseInsensitive))
                fault(QStringLiteral("数据集“%1”重复列出").arg(alias));
            else
                m_report->aliases << alias;
            // Any content of a dataset element is skipped without a fault.
            m_xml.skipCurrentElement();
        }
    }

    void readPrint()
    {
        Attrs a(this, {QStringLiteral("dialog"), QStringLiteral("duplex"), QStringLiteral("range"),
                       QStringLiteral("copies"), QStringLiteral("printer")});
        PrintSettings &p = m_report->print;
        p.showDialog = a.boolean(QStringLiteral("dialog"), true);
        p.duplex = a.choice(QStringLiteral("duplex"), Duplex::None,
                            {{"none", Duplex::None}, {"long", Duplex::LongSide}, {"short", Duplex::ShortSide}});
        p.pageRange = a.text(QStringLiteral("range"));
        // Copies outside 1–999 fall back to one.
        p.copies = a.integer(QStringLiteral("copies"), 1, 1, format::kMaxCopies);
        p.printerName = a.text(QStringLiteral("printer"));
        // Child elements of print are skipped without a fault, unlike those of datasets or page.
        m_xml.skipCurrentElement();
    }

    void readPage()
    {
        // Checked before the attributes are read, so the 65th page and everything in it is skipped
        // with a single fault.
        if (int(m_report->pages.size()) >= format::kMaxPages) {
            fault(QStringLiteral("页面超过 %1 个").arg(format::kMaxPages));
            m_xml.skipCurrentElement();
            return;
        }
        ReportPage page;
        Attrs a(this, {QStringLiteral("name"), QStringLiteral("width"), QStringLiteral("height"),
                       QStringLiteral("orientation"), QStringLiteral("left"), QStringLiteral("top"),
                       QStringLiteral("right"), QStringLiteral("bottom"), QStringLiteral("columns"),
                       QStringLiteral("columnGap")});
        page.name = a.text(QStringLiteral("name"));
        // Each paper side must lie in 1–10000 mm; a bad side keeps the A4 value for that side
        // only.
        page.paper = QSizeF(a.number(QStringLiteral("width"), page.paper.width(), 1, kMaxExtent),
                            a.number(QStringLiteral("height"), page.paper.height(), 1, kMaxExtent));
        page.orientation = a.choice(QStringLiteral("orientation"), Orientation::Portrait,
                                    {{"portrait", Orientation::Portrait}, {"landscape", Orientation::Landscape}});
        // Margins may not be negative; each side falls back to 10 mm on its own.
        page.margins = QMarginsF(a.number(QStringLiteral("left"), 10, 0), a.number(QStringLiteral("top"), 10, 0),
                                 a.number(QStringLiteral("right"), 10, 0), a.number(QStringLiteral("bottom"), 10, 0));
        page.columns = a.integer(QStringLiteral("columns"), 1, 1, format::kMaxColumns);
        page.columnGap = a.number(QStringLiteral("columnGap"), 0, 0);
        // The check uses the oriented size: landscape A4 is 297 wide and 210 high, so left and
        // right margins of 150 each (300) fail.
        const QSizeF size = page.pageSize();
        if (page.margins.left() + page.margins.right() >= size.width()
            || page.margins.top() + page.margins.bottom() >= size.height()) {
            fault(QStringLiteral("页边距大于纸张"));
            // All four margins are zeroed, not just the pair that overflowed.
            page.margins = QMarginsF();
        }
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("band")) {
                unknownElement();
                continue;
            }
            // A band past the limit is skipped whole, objects included.
            if (int(page.bands.size()) >= format::kMaxBandsPerPage) {
                fault(QStringLiteral("一页的区块超过 %1 个").arg(format::kMaxBandsPerPage));
                m_xml.skipCurrentElement();
                continue;
            }
            readBand(page);
        }
        // The page is kept even when some of its bands were rejected.
        m_report->pages.push_back(std::move(page));
    }

    void readBand(ReportPage &page)
    {
        Band b;
        Attrs a(this, {QStringLiteral("kind"), QStringLiteral("name"), QStringLiteral("height"),
                       QStringLiteral("child"), QStringLiteral("startNewPage"), QStringLiteral("alias"),
                       QStringLiteral("rowCount"), QStringLiteral("columns"), QStringLiteral("columnWidth"),
                       QStringLiteral("columnGap"), QStringLiteral("fill"), QStringLiteral("condition"),
                       QStringLiteral("reprint"), QStringLiteral("keepTogether"), QStringLiteral("firstPage"),
                       QStringLiteral("lastPage")});
        // kind is required: a band with a missing or unknown kind is skipped with its objects and
        // never added to the page.
        const QString kind = a.text(QStringLiteral("kind"));
        if (!bandKindFromName(kind, &b.kind)) {
            fault(kind.isEmpty() ? QStringLiteral("区块没有类型（kind）")
                                 : QStringLiteral("未知的区块类型“%1”").arg(kind.left(80)));
            m_xml.skipCurrentElement();
            return;
        }
        b.name = a.text(QStringLiteral("name"));
        // Height keeps Band's own default when missing, negative or bad.
        b.height = a.number(QStringLiteral("height"), b.height, 0);
        b.child = a.text(QStringLiteral("child"));
        b.startNewPage = a.boolean(QStringLiteral("startNewPage"), false);
        b.alias = a.text(QStringLiteral("alias")).trimmed();
        // The 0–100000 range is applied here whatever alias holds.
        b.rowCount = a.integer(QStringLiteral("rowCount"), 1, 0, format::kMaxRowCount);
        b.columns = a.integer(QStringLiteral("columns"), 1, 1, format::kMaxColumns);
        b.columnWidth = a.number(QStringLiteral("columnWidth"), 0, 0);
        b.columnGap = a.number(QStringLiteral("columnGap"), 0, 0);
        b.fill = a.choice(QStringLiteral("fill"), FillOrder::Across,
                          {{"across", FillOrder::Across}, {"down", FillOrder::Down}});
        b.condition = a.text(QStringLiteral("condition"));
        b.reprintOnNewPage = a.boolean(QStringLiteral("reprint"), false);
        b.keepTogether = a.boolean(QStringLiteral("keepTogether"), false);
        b.printOnFirstPage = a.boolean(QStringLiteral("firstPage"), true);
        b.printOnLastPage = a.boolean(QStringLiteral("lastPage"), true);
        while (m_xml.readNextStartElement()) {
            ObjectKind kind;
            // Element names map to object kinds through ReportFormat; any other element in a band
            // is reported and skipped.
            if (!format::objectKindFromElement(m_xml.name().toString(), &kind)) {
                unknownElement();
                continue;
            }
            if (int(b.objects.size()) >= format::kMaxObjectsPerBand) {
                fault(QStringLiteral("一个区块的对象超过 %1 个").arg(format::kMaxObjectsPerBand));
                m_xml.skipCurrentElement();
                continue;
            }
            // readObject consumes the object's end tag itself, so the loop resumes at the next
            // sibling.
            b.objects.push_back(readObject(kind));
        }
        page.bands.push_back(std::move(b));
    }

    ReportObject readObject(ObjectKind kind)
    {
        ReportObject o;
        o.kind = kind;
        Attrs a(this, {QStringLiteral("name"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("w"),
                       QStringLiteral("h"), QStringLiteral("font"), QStringLiteral("size"), QStringLiteral("bold"),
                       QStringLiteral("italic"), QStringLiteral("underline"), QStringLiteral("color"),
                       QStringLiteral("fill"), QStringLiteral("halign"), QStringLiteral("valign"),
                       QStringLiteral("wrap"), QStringLiteral("stretch"), QStringLiteral("frame"),
                       QStringLiteral("frameWidth"), QStringLiteral("frameColor"), QStringLiteral("frameStyle"),
                       QStringLiteral("file"), QStringLiteral("keepAspect"), QStringLiteral("type"),
                       QStringLiteral("showText")});
        o.name = a.text(QStringLiteral("name"));
        // x and y may be negative down to -10000; width and height may not.
        o.rect = QRectF(a.number(QStringLiteral("x"), 0), a.number(QStringLiteral("y"), 0),
                        a.number(QStringLiteral("w"), 0, 0), a.number(QStringLiteral("h"), 0, 0));
        // An empty font attribute gives an empty family; only a missing or over-long one keeps the
        // default.
        o.font.family = a.text(QStringLiteral("font"), o.font.family);
        // Sizes below 0.5 or above 500 points keep the struct's 10.5.
        o.font.size = a.number(QStringLiteral("size"), o.font.size, 0.5, format::kMaxFontSize);
        o.font.bold = a.boolean(QStringLiteral("bold"), false);
        o.font.italic = a.boolean(QStringLiteral("italic"), false);
        o.font.underline = a.boolean(QStringLiteral("underline"), false);
        o.color = a.color(QStringLiteral("color"), o.color);
        // Without a fill attribute the colour stays invalid, meaning no background.
        o.fill = a.color(QStringLiteral("fill"), QColor());
        const Qt::Alignment h = a.choice(QStringLiteral("halign"), Qt::Alignment(Qt::AlignLeft),
                                         {{"left", Qt::AlignLeft}, {"center", Qt::AlignHCenter},
                                          {"right", Qt::AlignRight}, {"justify", Qt::AlignJustify}});
        const Qt::Alignment v = a.choice(QStringLiteral("valign"), Qt::Alignment(Qt::AlignTop),
                                         {{"top", Qt::AlignTop}, {"center", Qt::AlignVCenter},
                                          {"bottom", Qt::AlignBottom}});
        // The two choices join into one flag set: halign="center" valign="bottom" gives
        // AlignHCenter | AlignBottom.
        o.alignment = h | v;
        o.wordWrap = a.boolean(QStringLiteral("wrap"), true);
        o.stretch = a.choice(QStringLiteral("stretch"), StretchMode::None,
                             {{"none", StretchMode::None}, {"text", StretchMode::FitText}, {"band", StretchMode::ToBand}});
        // Only a present frame attribute changes sides; otherwise the default of no sides stays.
        if (a.has(QStringLiteral("frame"))) {
            const QString sides = a.text(QStringLiteral("frame"));
            int flags = 0;
            // Each letter adds one side and repeats are harmless: "ltrb" gives 0xf, "tt" gives
            // FrameTop. Letters are case-sensitive.
            for (QChar c : sides) {
                switch (c.unicode()) {
                case 'l': flags |= FrameLeft; break;
                case 't': flags |= FrameTop; break;
                case 'r': flags |= FrameRight; break;
                case 'b': flags |= FrameBottom; break;
                // Any other character turns the whole value into no frame, even after valid
                // letters: "lx" gives 0.
                default:
                    a.bad(QStringLiteral("frame"), QStringLiteral("只能由 l、t、r、b 组成"));
                    flags = 0;
                    break;
                }
                // Leaves the loop after a rejected character so the value is reported once; an
                // empty value never enters the loop and also gives 0.
                if (flags == 0)
                    break;
            }
            o.frame.sides = flags;
        }
        // Frame width is held to 0–100 mm.
        o.frame.width = a.number(QStringLiteral("frameWidth"), o.frame.width, 0, 100);
        o.frame.color = a.color(QStringLiteral("frameColor"), o.frame.color);
        o.frame.style = a.choice(QStringLiteral("frameStyle"), LineStyle::Solid,
                                 {{"solid", LineStyle::Solid}, {"dash", LineStyle::Dash}, {"dot", LineStyle::Dot}});
        o.file = a.text(QStringLiteral("file"));
        o.keepAspect = a.boolean(QStringLiteral("keepAspect"), true);
        if (a.has(QStringLiteral("type"))) {
            const QString type = a.text(QStringLiteral("type"));
            // On an unknown name o.barcode is left as it was, so it stays Code128.
            if (!format::barcodeTypeFromName(type, &o.barcode))
                a.bad(QStringLiteral("type"), QStringLiteral("未知的条码类型"));
        }
        o.showText = a.boolean(QStringLiteral("showText"), true);

        // The content is character data only; a nested element is a fault of its own.
        QString content;
        // readElementText would raise an error on a nested element; this loop reports and skips it
        // and keeps the text around it.
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            // CDATA sections also arrive as Characters tokens, so their text is kept; comments and
            // processing instructions are passed over.
            if (token == QXmlStreamReader::Characters) {
                content += m_xml.text();
                if (content.size() > format::kMaxTextChars) {
                    fault(QStringLiteral("对象的内容超过 %1 个字符").arg(format::kMaxTextChars));
                    // Each later chunk pushes the size past the limit again, so the fault is added
                    // once per chunk that arrives after the cut.
                    content.truncate(format::kMaxTextChars);
                }
            } else if (token == QXmlStreamReader::StartElement) {
                // unknownElement skips the child through its own end tag, so the next EndElement
                // seen belongs to the object.
                unknownElement();
            } else if (token == QXmlStreamReader::EndElement) {
                break;
            }
        }
        o.text = content;
        return o;
    }

    // --- faults -----------------------------------------------------------------------------
    void unknownElement()
    {
        // Element names in messages are cut to 80 characters.
        fault(QStringLiteral("未知的元素“%1”").arg(m_xml.name().left(80).toString()));
        // Skips the element with all its children, so the caller's loop continues at the next
        // sibling.
        m_xml.skipCurrentElement();
    }

    void xmlFault()
    {
        fault(QStringLiteral("XML 格式错误：%1").arg(m_xml.errorString()));
    }

    void fault(const QString &message)
    {
        // The position is wherever the reader stands when the fault is raised.
        m_status.faults.append({m_xml.lineNumber(), m_xml.columnNumber(), message});
    }

    const QByteArray &m_bytes;
    QXmlStreamReader m_xml;
    Report *m_report;
    // Gathers every fault in document order; run() returns it.
    LoadStatus m_status;
};

} // namespace

// The report is cleared before any check, so every early return leaves it empty.
LoadStatus ReportReader::load(const QString &path, Report *report)
{
    *report = Report();
    LoadStatus status;
    QFile file(path);
    // A missing file is reported only through missing, with no fault, so callers can tell it from
    // a damaged one.
    if (!QFileInfo::exists(path)) {
        status.missing = true;
        return status;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        status.faults.append({0, 0, QStringLiteral("无法打开报表文件：%1").arg(file.errorString())});
        return status;
    }
    // Checked before readAll, so an oversized file is never read into memory.
    if (file.size() > format::kMaxFileBytes) {
        status.faults.append({0, 0, QStringLiteral("报表文件太大（超过 %1 字节）").arg(format::kMaxFileBytes)});
        return status;
    }
    return read(file.readAll(), report);
}

LoadStatus ReportReader::read(const QByteArray &xml, Report *report)
{
    // Repeats the limit for callers that pass bytes directly.
    if (xml.size() > format::kMaxFileBytes) {
        *report = Report();
        LoadStatus status;
        status.faults.append({0, 0, QStringLiteral("报表文件太大（超过 %1 字节）").arg(format::kMaxFileBytes)});
        return status;
    }
    // The temporary Parser lives until run() returns, so its reference to xml stays valid
    // throughout.
    return Parser(xml, report).run();
}

} // namespace kw::report
