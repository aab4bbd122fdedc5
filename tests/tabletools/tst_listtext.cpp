// The list texts of the toolkit: code lists, copy lists, constant lists and column lists are all cut
// by the same rule, so the rule is checked once here with its awkward inputs.
#include "ListText.h"

#include <QTest>

using kw::tabletools::cutListText;
using kw::tabletools::onlySeparators;
using kw::tabletools::splitEntry;

// Checks the three list-text helpers against awkward inputs; each data row is fed to its matching
// slot by QtTest.
class TestListText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the text, the split string and the expected entries: the split string and any
    // line break both end an entry, empty entries between two ends are kept, and nothing is
    // trimmed.
    void cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QStringList>("entries");

        const QString s = QStringLiteral("/;/");
        QTest::addRow("empty text") << QString() << s << QStringList();
        QTest::addRow("one entry") << "1=A" << s << QStringList{"1=A"};
        QTest::addRow("split string") << "1=A/;/2=B" << s << QStringList{"1=A", "2=B"};
        // The text ends with a split and nothing after it, so no third, empty entry appears.
        QTest::addRow("trailing split string adds nothing") << "1=A/;/2=B/;/" << s << QStringList{"1=A", "2=B"};
        QTest::addRow("doubled split string gives an empty entry") << "1=A/;//;/2=B" << s << QStringList{"1=A", "", "2=B"};
        QTest::addRow("LF") << "1=A\n2=B" << s << QStringList{"1=A", "2=B"};
        QTest::addRow("CR") << "1=A\r2=B" << s << QStringList{"1=A", "2=B"};
        QTest::addRow("CR LF is one break") << "1=A\r\n2=B" << s << QStringList{"1=A", "2=B"};
        // Only a CR directly followed by LF forms one break; here the LF ends "1=A" and the CR
        // then ends an empty entry.
        QTest::addRow("LF CR is two breaks") << "1=A\n\r2=B" << s << QStringList{"1=A", "", "2=B"};
        QTest::addRow("final break adds nothing") << "1=A\r\n" << s << QStringList{"1=A"};
        // The first LF ends "1=A" and the second ends an empty entry, with nothing left after it.
        QTest::addRow("two final breaks give one empty entry") << "1=A\n\n" << s << QStringList{"1=A", ""};
        QTest::addRow("split string then break") << "1=A/;/\n2=B" << s << QStringList{"1=A", "", "2=B"};
        // A lone break yields one empty entry, while the empty text of the first row yields none.
        QTest::addRow("lone break") << "\n" << s << QStringList{""};
        QTest::addRow("split string is case significant") << "1=A<BR>2=B" << "<br>" << QStringList{"1=A<BR>2=B"};
        // With an empty split string only line breaks cut, so "/;/" stays inside the first entry.
        QTest::addRow("empty split string: breaks only") << "1=A/;/2=B\n3=C" << QString() << QStringList{"1=A/;/2=B", "3=C"};
        QTest::addRow("nothing trimmed") << " 1 = A ; 2=B " << ";" << QStringList{" 1 = A ", " 2=B "};
        QTest::addRow("semicolon list") << "a;b;;c;" << ";" << QStringList{"a", "b", "", "c"};
        // Matches do not overlap: after "/;/" at index 3 the search resumes at ";/2=B", which
        // holds no whole "/;/".
        QTest::addRow("separator overlapping itself") << "1=A/;/;/2=B" << s << QStringList{"1=A", ";/2=B"};
    }
    void cut()
    {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(QStringList, entries);
        QCOMPARE(cutListText(text, separator), entries);
    }

    void manyEntries()
    {
        // A code list of thousands of entries is cut in one pass, entry order kept.
        QStringList parts;
        for (int i = 0; i < 20000; ++i)
            parts << QStringLiteral("%1=T%1").arg(i);
        const QStringList entries = cutListText(parts.join(QStringLiteral("/;/")), QStringLiteral("/;/"));
        QCOMPARE(entries.size(), 20000);
        QCOMPARE(entries.last(), QStringLiteral("19999=T19999"));
    }

    // True when the text holds nothing but the separator and line-break characters; empty text
    // counts as true, a space does not.
    void onlySeparators_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("only");
        QTest::addRow("empty") << QString() << true;
        QTest::addRow("one separator") << ";" << true;
        QTest::addRow("separators and breaks") << ";\r\n;;\n" << true;
        QTest::addRow("a space") << "; ;" << false;
        QTest::addRow("a name") << ";a;" << false;
    }
    void onlySeparators()
    {
        QFETCH(QString, text);
        QFETCH(bool, only);
        // The global qualifier is needed because this slot's own name hides the free function
        // inside the class.
        QCOMPARE(::onlySeparators(text, QStringLiteral(";")), only);
    }

    // splitEntry cuts at the first '=' only; with no '=' both parts come back empty.
    void entry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addRow("name=value") << "1=男" << "1" << "男";
        QTest::addRow("second = stays in the value") << "a=b=c" << "a" << "b=c";
        QTest::addRow("no =") << "abc" << "" << "";
        QTest::addRow("empty name") << "=x" << "" << "x";
        QTest::addRow("empty value") << "x=" << "x" << "";
        QTest::addRow("spaces kept") << " a = b " << " a " << " b ";
    }
    void entry()
    {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QFETCH(QString, value);
        const auto nv = splitEntry(entry);
        QCOMPARE(nv.name, name);
        QCOMPARE(nv.value, value);
    }
};

QTEST_APPLESS_MAIN(TestListText)
#include "tst_listtext.moc"
