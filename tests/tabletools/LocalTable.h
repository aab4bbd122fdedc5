#pragma once

#include "uRtcMemDataSetII.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace kw::test {

/// A remote table built and filled in memory, without the service: \a fields as (name, type, size),
/// then one QVariantList per row (an invalid QVariant is a null value).
inline std::unique_ptr<TRtcMemDataSetII> localTable(const QString &name,
                                                    const std::vector<std::tuple<QString, kw::data::FieldType, int>> &fields,
                                                    const std::vector<QVariantList> &rows)
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(name);
    for (const auto &[fieldName, type, size] : fields)
        t->fieldDefs().add(fieldName, type, size);
    t->createTable();
    t->open();
    for (const QVariantList &row : rows) {
        t->append();
        for (int c = 0; c < row.size(); ++c)
            t->field(c)->setValue(row.at(c));
        t->post();
    }
    t->first();
    return t;
}

/// The values of \a field in every row of the table's view, in view order (invalid for null).
inline QVariantList columnValues(kw::data::DataSet &table, const QString &field)
{
    QVariantList values;
    for (int r = 0; r < table.recordCount(); ++r)
        table.readRow(r, [&] { values.push_back(table.fieldByName(field)->value()); });
    return values;
}

} // namespace kw::test
