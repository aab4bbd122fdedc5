#pragma once

#include <QChar>
#include <QList>
#include <QString>

// \a text without white space, nor the direction marks pdftotext puts around right-to-left words: what
// a PDF's text layer is compared by, since where a reader puts spaces and marks is its own choice.
inline QString withoutSpace(const QString &text)
{
    QString out;
    for (const char32_t c : text.toUcs4())
        if (!QChar::isSpace(c) && !(c >= 0x202A && c <= 0x202E) && c != 0x200E && c != 0x200F && !(c >= 0x2066 && c <= 0x2069))
            out += QString::fromUcs4(&c, 1);
    return out;
}
