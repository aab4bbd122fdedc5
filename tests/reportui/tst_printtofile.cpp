/*
 * Prints a three-page report through the print dialog, whose scripted handler turns the printer
 * into PDF file output. It then reads the file's text with pdftotext to check copies, page range,
 * page order and names containing characters outside the Basic Multilingual Plane.
 */
#include "ReportPrinter.h"
#include "ScriptedPrompts.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kw::report;

class tst_PrintToFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileOutputOfThePrintDialogCarriesTheText();
};

// The print dialog's file output is a PDF like the export's: every copy and page in print order,
// with the names' own characters in its text layer.
void tst_PrintToFile::fileOutputOfThePrintDialogCarriesTheText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("printed.pdf"));
    kw::sys::ScriptedPrompts prompts;
    // Setting the PDF format and file name on the dialog's printer makes the print write the file
    // instead of sending it to a device.
    prompts.onDialog(QStringLiteral("printDialog"), [&](QObject &o) {
        QPrinter *printer = static_cast<QPrintDialog &>(o).printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path);
        return int(QDialog::Accepted);
    });

    PreparedReport r;
    r.print.showDialog = true;
    r.print.copies = 2;
    // With the range "1,3" the middle page is skipped. The two copies repeat the other pages.
    r.print.pageRange = QStringLiteral("1,3");
    for (const QString &name : {QStringLiteral("马𠈌"), QStringLiteral("不印"), QStringLiteral("黄𪚥")}) {
        PreparedItem it;
        it.rect = QRectF(20, 20, 100, 10);
        it.text = name;
        r.pages.push_back({QSizeF(148, 105), {it}});
    }
    QString error;
    QCOMPARE(ReportPrinter::print(r, &error), ReportPrinter::Outcome::Printed);
    QCOMPARE(error, QString());

    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(60000));
    // pdftotext ends each page with a form feed. SkipEmptyParts drops the empty piece after the
    // last one.
    const QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QStringList texts;
    for (const QString &page : pages)
        texts << page.simplified();
    // The expected order is page 1, page 3, then both again for the second copy.
    QCOMPARE(texts, (QStringList{"马𠈌", "黄𪚥", "马𠈌", "黄𪚥"}));
}

QTEST_MAIN(tst_PrintToFile)
#include "tst_printtofile.moc"
