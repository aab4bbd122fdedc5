#pragma once

#include <QByteArray>

namespace kw::bench {

/// The yardstick: a plain program that draws the same tickets — texts, frames, cut lines, Code128
/// barcodes from zint's vectors — at the positions of zkz.fr3 straight onto a QPdfWriter, with no
/// template, no data set and no layout. Returns the PDF.
QByteArray directTicketsPdf(int count);

} // namespace kw::bench
