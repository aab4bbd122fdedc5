#pragma once

#include "AliasSet.h"
#include "DataSource.h"
#include "SchoolQueries.h"

#include <QStringList>

#include <array>
#include <functional>
#include <utility>

/// The tables a signed-in school's documents print from, the data sources over them and the twelve
/// aliases report templates reach them by, and the loading of the school's record and its three
/// pupil lists. The main window holds one over its remote tables; kwbatch holds one over plain
/// memory tables. \a Table is a kw::data::MemTable or a table derived from it.
template <class Table>
class SchoolData
{
public:
    /// Runs \a sql into \a table, replacing its fields and rows (the window's remote open, or kwbatch's
    /// query of its data source); throws what the query throws.
    using Open = std::function<void(Table &table, const QString &sql)>;

    // The tables, named as the window names them.
    Table xxxx;       ///< the school's record
    Table kbmMemSQL1; ///< day-25 pupils by ticket number
    Table xsxx26;     ///< day-26 pupils
    Table jzstb;      ///< day-25 pupils by class
    Table xsxx;       ///< the student table as a whole (kept closed)
    Table jcsxx;      ///< exam rooms (kept closed)
    Table jsxx;       ///< kept closed
    Table xsmctb;     ///< kept closed
    Table ywjcstb;    ///< kept closed
    Table sxjcstb;    ///< kept closed

    // The data sources the aliases read the tables through.
    kw::data::DataSource xxds{&xxxx};             ///< "xxdataset"
    kw::data::DataSource jcsds{&jcsxx};           ///< "jcsds"
    kw::data::DataSource jsxxds{&jsxx};           ///< "jsxxds"
    kw::data::DataSource qxds;                    ///< "qxds": no table
    kw::data::DataSource qxxsyds;                 ///< "qxxsyds": no table
    kw::data::DataSource frxDBtxm{&kbmMemSQL1};   ///< "zkz"
    kw::data::DataSource frxDBjlxs{&kbmMemSQL1};  ///< "jlxsds"
    kw::data::DataSource frxDBDataset1{&xsxx26};  ///< "zkz26"
    kw::data::DataSource frxDBDataset2{&jzstb};   ///< "jzstb"
    kw::data::DataSource frxdbxsmc{&xsmctb};      ///< "xsmcds"
    kw::data::DataSource frxDBywjcs{&ywjcstb};    ///< "ywjcsds"
    kw::data::DataSource frxDBsxjcs{&sxjcstb};    ///< "sxjcsds"
    /// The aliases the report templates reach the tables by.
    kw::report::AliasSet reportAliases;

    SchoolData()
    {
        const std::pair<Table *, const char *> tables[] = {
            {&xxxx, "xxxx"}, {&kbmMemSQL1, "kbmMemSQL1"}, {&xsxx26, "xsxx26"}, {&jzstb, "jzstb"},
            {&xsxx, "xsxx"}, {&jcsxx, "jcsxx"},           {&jsxx, "jsxx"},     {&xsmctb, "xsmctb"},
            {&ywjcstb, "ywjcstb"}, {&sxjcstb, "sxjcstb"},
        };
        for (const auto &[table, name] : tables)
            table->setName(QString::fromLatin1(name));
        // The names templates use; qxds and qxxsyds are published though bound to no table, so a
        // template listing them is told that their dataset is not connected.
        for (const auto &[alias, source] : aliasSources())
            reportAliases.add(QString::fromLatin1(alias), &(this->*source));
    }
    SchoolData(const SchoolData &) = delete;
    SchoolData &operator=(const SchoolData &) = delete;

    /// Every alias a template may name, in the order they are published.
    static QStringList aliasNames()
    {
        QStringList names;
        for (const auto &[alias, source] : aliasSources())
            names << QString::fromLatin1(alias);
        return names;
    }

    /// Opens the record of school \a schoolCode of project \a projectId from \a tables' school table
    /// into xxxx; true when exactly one row came back (the school takes part).
    bool openSchool(const Open &open, const kw::queries::SchoolTables &tables, const QString &projectId,
                    const QString &schoolCode)
    {
        open(xxxx, kw::queries::schoolQuery(tables.schools, projectId, schoolCode));
        return xxxx.recordCount() == 1;
    }

    /// Opens the three pupil lists of the school under xxxx's cursor from \a studentTable: day 26,
    /// day 25 by ticket number, day 25 by class, in that order.
    void openStudents(const Open &open, const QString &studentTable, const QString &projectId)
    {
        using kw::queries::StudentList;
        const std::pair<Table *, StudentList> lists[] = {
            {&xsxx26, StudentList::Day26},
            {&kbmMemSQL1, StudentList::Day25ByTicket},
            {&jzstb, StudentList::Day25ByClass},
        };
        for (const auto &[table, list] : lists) {
            // Read afresh for every list from the school row under the cursor.
            const QString schoolCode = xxxx.fieldByName(QStringLiteral("school_code"))->asString();
            open(*table, kw::queries::studentQuery(list, studentTable, schoolCode, projectId));
        }
    }

private:
    using SourceMember = kw::data::DataSource SchoolData::*;
    struct AliasSource
    {
        const char *alias;
        SourceMember source;
    };
    static const std::array<AliasSource, 12> &aliasSources()
    {
        static const std::array<AliasSource, 12> list = {{
            {"xxdataset", &SchoolData::xxds},     {"zkz", &SchoolData::frxDBtxm},
            {"jlxsds", &SchoolData::frxDBjlxs},   {"zkz26", &SchoolData::frxDBDataset1},
            {"jzstb", &SchoolData::frxDBDataset2}, {"jcsds", &SchoolData::jcsds},
            {"xsmcds", &SchoolData::frxdbxsmc},   {"jsxxds", &SchoolData::jsxxds},
            {"ywjcsds", &SchoolData::frxDBywjcs}, {"sxjcsds", &SchoolData::frxDBsxjcs},
            {"qxds", &SchoolData::qxds},          {"qxxsyds", &SchoolData::qxxsyds},
        }};
        return list;
    }
};
