#include "DataContext.h"

#include "DataSet.h"
#include "DataSource.h"

namespace kw::report {

DataContext::DataContext(const AliasSet &aliases, const QStringList &listed, ErrorLog &log)
    : m_aliases(aliases), m_listed(listed), m_log(log)
{
}

QString DataContext::checkListed() const
{
    for (const QString &alias : m_listed) {
        if (!m_aliases.contains(alias))
            return QStringLiteral("报表使用的数据集“%1”不存在，报表无法准备").arg(alias);
    }
    for (const QString &alias : m_listed) {
        const data::DataSource *source = m_aliases.find(alias);
        if (!source || !source->dataSet())
            return QStringLiteral("数据集“%1”没有连接到数据表").arg(alias);
    }
    return {};
}

data::DataSet *DataContext::dataSet(const QString &alias)
{
    if (!m_listed.contains(alias, Qt::CaseInsensitive)) {
        m_log.add(QStringLiteral("数据集“%1”没有列在报表的数据集中").arg(alias));
        return nullptr;
    }
    // Re-read through the source each time: the host may re-point it between reads.
    const data::DataSource *source = m_aliases.find(alias);
    data::DataSet *ds = source ? source->dataSet() : nullptr;
    if (!ds) {
        m_log.add(QStringLiteral("数据集“%1”没有连接到数据表").arg(alias));
        return nullptr;
    }
    if (!ds->active()) {
        // A table the host never loaded has no fields and cannot open; the template gets it as
        // an empty table instead of failing the whole report.
        if (ds->fieldDefs().isEmpty() && ds->fieldCount() == 0) {
            m_log.add(QStringLiteral("数据集“%1”的数据表没有装入数据，按空表处理").arg(alias));
            return nullptr;
        }
        ds->open();
    }
    return ds;
}

// The field of the alias's current row, or null when there is none to read (a missing field is listed).
const data::Field *DataContext::currentField(const QString &alias, const QString &field)
{
    data::DataSet *ds = dataSet(alias);
    if (!ds)
        return nullptr;
    const data::Field *f = ds->findField(field);
    if (!f) {
        m_log.add(QStringLiteral("数据集“%1”没有字段“%2”").arg(alias, field));
        return nullptr;
    }
    return ds->isEmpty() ? nullptr : f;
}

QString DataContext::fieldText(const QString &alias, const QString &field)
{
    const data::Field *f = currentField(alias, field);
    return f ? f->displayText() : QString();
}

QByteArray DataContext::fieldBytes(const QString &alias, const QString &field)
{
    const data::Field *f = currentField(alias, field);
    return f && !f->isNull() ? f->asBytes() : QByteArray();
}

} // namespace kw::report
