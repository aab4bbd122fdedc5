// The toolkit members of the remote table: each a call into the table toolkit (tabletools/), which
// works on any table of the data-set layer and never calls the data service.
#include "uRtcMemDataSetII.h"

#include "TableCopy.h"
#include "TableMerge.h"
#include "TablePresentation.h"
#include "TableStatistics.h"
#include "ufieldsinit.h"

using kw::data::DataSet;

// --- field presentation -------------------------------------------------------------------------

void TRtcMemDataSetII::initshow()
{
    // Applies the field definitions held by fieldsinit to this table, using the title, text and
    // separator settings together with tbstru. It must run after the fields exist, as refresh
    // does.
    kw::tabletools::applyPresentation(fieldsinit(), {showtitle(), showtext(), splitstr()}, tbstru(), *this);
}

kw::data::Field *TRtcMemDataSetII::fieldByLabel(const QString &alabel) const
{
    return kw::tabletools::fieldByLabel(*this, alabel);
}

void TRtcMemDataSetII::setFieldVisableBytag(int tagvalue, bool aVisible)
{
    kw::tabletools::setFieldVisibleByTag(*this, tagvalue, aVisible);
}

// Closing comes first so that pending changes can still be offered for saving. Opentb then reloads
// the rows and rebuilds the fields, and initshow applies the presentation to the new fields.
void TRtcMemDataSetII::refresh()
{
    close();
    Opentb();
    initshow();
}

// --- copy and append ----------------------------------------------------------------------------

void TRtcMemDataSetII::appenFromTable(DataSet &src, const QString &copyfields, const QString &constFieldsAndValues)
{
    // This table is the destination; copyfields and constFieldsAndValues go to the toolkit
    // unchanged.
    kw::tabletools::appendFromTable(*this, src, copyfields, constFieldsAndValues);
}

void TRtcMemDataSetII::appenFromTableFields(const DataSet &src)
{
    // Takes src's field definitions into this table; src is only read.
    kw::tabletools::takeFieldDefinitions(*this, src);
}

void TRtcMemDataSetII::CopyFromDataset(DataSet &tb)
{
    kw::tabletools::copyFromDataset(*this, tb);
}

void TRtcMemDataSetII::copyStruFromDataset(DataSet &tb)
{
    // Part of the table's surface that callers may name; taking a structure is appenFromTable's and
    // CopyFromDataset's work.
    Q_UNUSED(tb);
}

std::unique_ptr<TRtcMemDataSetII> TRtcMemDataSetII::copyTb(const QString &afields)
{
    // An empty entry list gives no table. Otherwise the caller owns the new table, which holds the
    // named columns copied from this one.
    const QStringList names = kw::tabletools::copyListEntries(afields);
    if (names.isEmpty())
        return nullptr;
    auto copy = std::make_unique<TRtcMemDataSetII>();
    kw::tabletools::copyColumns(*this, names, *copy);
    return copy;
}

void TRtcMemDataSetII::removeall()
{
    kw::tabletools::removeAll(*this);
}

// --- column statistics --------------------------------------------------------------------------

void TRtcMemDataSetII::Cacu100(const QString &srcfield, const QString &dstfield)
{
    // Each statistic checks that the table is active before the toolkit fills dstfield from
    // srcfield's values.
    checkActive();
    kw::tabletools::percentileRanks(*this, srcfield, dstfield);
}

void TRtcMemDataSetII::Cacu9(const QString &srcfield, const QString &dstfield)
{
    checkActive();
    kw::tabletools::nineBandScores(*this, srcfield, dstfield);
}

void TRtcMemDataSetII::CacuZ(const QString &srcfield, const QString &dstfield)
{
    checkActive();
    kw::tabletools::standardScores(*this, srcfield, dstfield);
}

void TRtcMemDataSetII::addCaculateFunction(const QString &functionsql)
{
    // Keeps the function texts in the order they are added.
    caculateFields.push_back(functionsql);
}

void TRtcMemDataSetII::DoFunction() {}

void TRtcMemDataSetII::DoRecFunction() {}

// --- key-matched merge --------------------------------------------------------------------------

void TRtcMemDataSetII::copyData(const QString &keyfields, const QString &copyfields, const QString &constvales,
                                const QString &mchose, DataSet *srctb, DataSet *desttb, bool onlyinsertmode,
                                bool onlyupdate)
{
    // copyData ignores mchose and takes plain data sets, while copyData2 passes mchose and its
    // message callback on to the typed merge.
    Q_UNUSED(mchose);
    kw::tabletools::mergeByKey(keyfields, copyfields, constvales, srctb, desttb, onlyinsertmode, onlyupdate);
}

void TRtcMemDataSetII::copyData2(const QString &keyfields, const QString &copyfields, const QString &constvales,
                                 const QString &mchose, TRtcMemDataSetII *srctb, TRtcMemDataSetII *desttb,
                                 bool Doinsert, bool DOupdate, const TOnmsg &Foncpmsg)
{
    // The merge works on srctb and desttb, not on this table.
    kw::tabletools::mergeByKeyTyped(keyfields, copyfields, constvales, mchose, srctb, desttb, Doinsert, DOupdate,
                                    Foncpmsg);
}
