#pragma once

#include "DataSet.h"

#include <QString>

#include <functional>

namespace kw::tabletools {

/// Progress of a long table operation: \a msgtype 2 reports progress, \a propostion runs to 100.
using ProgressReport = std::function<void(const QString &msg, int msgtype, int propostion)>;

/// Merges every row of \a srctb into \a desttb: locates the destination row with the same key values
/// and updates it, or appends one; copies the paired fields and sets the constants, posting each
/// destination row. \a keyfields "dst=src" entries, \a copyfields "dst=src", \a constvales
/// "name=value", separated by "," or line breaks. Both modes at once are refused.
void mergeByKey(const QString &keyfields, const QString &copyfields, const QString &constvales,
                kw::data::DataSet *srctb, kw::data::DataSet *desttb, bool onlyinsertmode, bool onlyupdate);
/// Merges \a srctb into \a desttb by key like mergeByKey, copying by the destination field's type
/// (a non-empty \a mchose pairs no fields by name); stops at the first row that would need an append
/// \a Doinsert forbids or an update \a DOupdate forbids. Reports progress through \a Foncpmsg; the
/// last destination row is left pending.
void mergeByKeyTyped(const QString &keyfields, const QString &copyfields, const QString &constvales,
                     const QString &mchose, kw::data::DataSet *srctb, kw::data::DataSet *desttb, bool Doinsert,
                     bool DOupdate, const ProgressReport &Foncpmsg);

} // namespace kw::tabletools
