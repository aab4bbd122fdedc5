#pragma once

#include "DataSet.h"

#include <QString>

class Tfieldsinit;

namespace kw::tabletools {

/// The switches a table applies its structure table with.
struct Presentation
{
    bool showtitle = false; ///< labels show the structure table's titles
    bool showtext = false;  ///< coded values show, and are typed, as their texts
    QString splitstr;       ///< separator of the structure table's code lists
};

/// Applies \a structure (columns "fdname", "fdcname", "options") to \a table's fields through the
/// definitions \a defs with \a settings; does nothing unless \a structure is set and both are open.
void applyPresentation(Tfieldsinit &defs, const Presentation &settings, kw::data::DataSet *structure,
                       kw::data::DataSet &table);
/// The first field of \a table whose display label equals \a label, ASCII letters compared without
/// regard to case; null when none.
kw::data::Field *fieldByLabel(const kw::data::DataSet &table, const QString &label);
/// Shows or hides every field of \a table whose tag is \a tag; the others stay as they are.
void setFieldVisibleByTag(kw::data::DataSet &table, int tag, bool visible);

} // namespace kw::tabletools
