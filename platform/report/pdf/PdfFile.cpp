#include "PdfFile.h"

#include <QCryptographicHash>

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace kw::report::pdf {

void appendNumber(QByteArray &out, double v, int decimals)
{
    static constexpr qint64 kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    decimals = std::clamp(decimals, 0, 6);
    // Page coordinates, sizes and widths: far inside what a 64-bit integer holds at this scale.
    if (!std::isfinite(v) || std::abs(v) > 1e12)
        v = 0;
    qint64 n = std::llround(v * double(kScale[decimals]));
    if (n == 0) {
        out += '0';
        return;
    }
    char buf[32];
    char *end = buf + sizeof buf, *p = end;
    const bool negative = n < 0;
    quint64 u = negative ? quint64(-n) : quint64(n);
    int d = decimals;
    // Fraction digits without trailing zeros.
    while (d > 0 && u % 10 == 0)
        u /= 10, --d;
    for (; d > 0; --d) {
        *--p = char('0' + u % 10);
        u /= 10;
    }
    if (p != end)
        *--p = '.';
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        *--p = '-';
    out.append(p, end - p);
}

void appendHex16(QByteArray &out, quint16 v)
{
    static const char hex[] = "0123456789ABCDEF";
    out += hex[(v >> 12) & 0xf];
    out += hex[(v >> 8) & 0xf];
    out += hex[(v >> 4) & 0xf];
    out += hex[v & 0xf];
}

QByteArray textString(const QString &text)
{
    QByteArray out = "<FEFF";
    for (const QChar c : text)
        appendHex16(out, c.unicode());
    out += '>';
    return out;
}

QByteArray deflate(const QByteArray &bytes, int level)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
                  uLong(bytes.size()), level) != Z_OK)
        qFatal("kwprint: zlib could not compress %lld bytes", qlonglong(bytes.size()));
    out.truncate(qsizetype(size));
    return out;
}

PdfFile::PdfFile()
{
    // The binary comment marks the file as binary for programs that guess.
    m_out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    m_offsets.push_back(0);
}

int PdfFile::reserve()
{
    m_offsets.push_back(0);
    return int(m_offsets.size()) - 1;
}

void PdfFile::beginObject(int number)
{
    m_offsets[size_t(number)] = m_out.size();
    m_out += QByteArray::number(number);
    m_out += " 0 obj\n";
}

void PdfFile::endObject()
{
    m_out += "\nendobj\n";
}

void PdfFile::object(int number, const QByteArray &dictionary)
{
    beginObject(number);
    m_out += "<<";
    m_out += dictionary;
    m_out += ">>";
    endObject();
}

void PdfFile::streamObject(int number, const QByteArray &dictionary, const QByteArray &stream, const char *filter)
{
    beginObject(number);
    m_out += "<<";
    m_out += dictionary;
    if (filter && *filter) {
        m_out += "/Filter/";
        m_out += filter;
    }
    m_out += "/Length ";
    m_out += QByteArray::number(stream.size());
    m_out += ">>\nstream\n";
    m_out += stream;
    m_out += "\nendstream";
    endObject();
}

QByteArray PdfFile::finish(int root, int info)
{
    const qint64 xref = m_out.size();
    m_out += "xref\n0 ";
    m_out += QByteArray::number(qsizetype(m_offsets.size()));
    m_out += "\n0000000000 65535 f \n";
    char line[21];
    for (size_t i = 1; i < m_offsets.size(); ++i) {
        // Every reserved number is written; one that was not would be a fault of the writer.
        Q_ASSERT(m_offsets[i] > 0);
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(m_offsets[i]));
        m_out.append(line, 20);
    }
    m_out += "trailer\n<</Size ";
    m_out += QByteArray::number(qsizetype(m_offsets.size()));
    m_out += "/Root ";
    m_out += QByteArray::number(root);
    m_out += " 0 R/Info ";
    m_out += QByteArray::number(info);
    // The file's identifier: a digest of everything before it, so the same document gets the same
    // identifier and the bytes stay the same for the same pages.
    const QByteArray id = QCryptographicHash::hash(m_out, QCryptographicHash::Md5).toHex().toUpper();
    m_out += " 0 R/ID[<" + id + "><" + id + ">]>>\nstartxref\n";
    m_out += QByteArray::number(xref);
    m_out += "\n%%EOF\n";
    return std::move(m_out);
}

} // namespace kw::report::pdf
