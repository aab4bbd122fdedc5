#pragma once

#include <QImage>

#include <algorithm>
#include <cstdlib>

// Compares two drawings of one page by two rasterisers (the PDF through a viewer's or printer's
// interpreter, and the screen painter's image).
namespace kw::report::test {

struct InkComparison
{
    int ink = 0;   ///< dark pixels of the second image
    int apart = 0; ///< dark pixels of either with no ink within a pixel of them in the other
};

/// A pixel of ink in one with no ink within a pixel of it in the other: a 1-pixel edge is how two
/// rasterisers differ, more is something drawn elsewhere or not at all. Both in 8-bit grey.
inline InkComparison compareInk(const QImage &first, const QImage &second)
{
    const QImage a = first.convertToFormat(QImage::Format_Grayscale8);
    const QImage b = second.convertToFormat(QImage::Format_Grayscale8);
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    const auto paperAround = [&](const QImage &img, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = std::clamp(x + dx, 0, w - 1), py = std::clamp(y + dy, 0, h - 1);
                if (img.constScanLine(py)[px] < 160)
                    return false;
            }
        return true;
    };
    InkComparison out;
    for (int y = 0; y < h; ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            out.ink += pb[x] < 128 ? 1 : 0;
            if ((pa[x] < 96 && paperAround(b, x, y)) || (pb[x] < 96 && paperAround(a, x, y)))
                ++out.apart;
        }
    }
    return out;
}

} // namespace kw::report::test
