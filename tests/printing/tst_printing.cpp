/*
 * Drives the main window's print buttons and the preview window against a ClientFixture service.
 * It checks the printer-slot question, the template and copy count each button uses, and changed,
 * missing or damaged templates. It also covers preview find, outline, check, save, open, page
 * setup and export, and printing on a CUPS queue. ScriptedPrompts handlers answer the dialogs:
 * scriptPrinterChoice picks a name and closes the form. recordPreviews, set in init, appends a
 * Shown summary of each preview to m_shown and then runs m_inPreview, which a test sets to act
 * inside the open preview. Tests that edit templates call useReportCopies first.
 */
#include "ufrm_login.h"
#include "uselectprinter.h"
#include "xsxx.h"

#include "LabeledEdit.h"
#include "SmoothWidgets.h"
#include "PrintCommand.h"
#include "PreviewWidget.h"
#include "PreviewWindow.h"
#include "ReportPrinter.h"
#include "ScriptedPrompts.h"
#include "ClientFixture.h"
#include "ubasedb.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QFile>
#include <QGroupBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QSet>
#include <QTreeWidget>
#include <QToolButton>
#include <QComboBox>

using kw::report::PreviewWindow;

namespace {

// The same template set tst_Design copies. useReportCopies fails if any one is missing beside the
// program.
const QStringList kTemplates = {"zkz.fr3", "zkz26.fr3", "xsmc.fr3", "xsmc26.fr3", "gjzs.fr3", "jsmm.fr3"};

// What one preview showed: its page count, and the report's print settings at that moment.
struct Shown
{
    // The preview widget's page count, 0 when nothing could be prepared.
    int pages = 0;
    QString title;
    // The report's printer name at preview time. It is the slot's stored choice, and empty when
    // none was picked.
    QString printer;
    int copies = 0;
    QStringList texts; // every text on the pages
};

QString testPrinter()
{
    // Empty when unset. Tests then script no printer, and the CUPS tests skip.
    return qEnvironmentVariable("KW_TEST_PRINTER");
}

void press(Txsxxform &w, const char *button)
{
    // A failed QVERIFY2 leaves press only; the calling test goes on with the failure recorded.
    auto *b = w.findChild<QToolButton *>(QString::fromLatin1(button));
    QVERIFY2(b, button);
    QTest::mouseClick(b, Qt::LeftButton);
}

int pdfPages(const QString &path)
{
    QProcess p;
    // Reads pdfinfo's "Pages:" line, so "Pages:     4" gives 4. A missing tool, a non-zero exit, a
    // 60 s timeout or no such line give -1.
    p.start(QStringLiteral("pdfinfo"), {path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

} // namespace

class tst_Printing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void printerChoiceDialog();
    void slotsAskOnceEach();
    void emptyChoiceIsFinal();
    void commandsLoadTheirFileWithTheirCopies_data();
    void commandsLoadTheirFileWithTheirCopies();
    void fileChangedBetweenPressesPrintsNewForm();
    void missingFilePreviewsEmptyReport();
    void damagedTemplateListsFaults();
    void findAndNavigationReachTheRightPage();
    void outlineListsEachRoomOnItsFirstPage_data();
    void outlineListsEachRoomOnItsFirstPage();
    void checkListsWhatWouldPrintWrong_data();
    void checkListsWhatWouldPrintWrong();
    void saveAndOpenPreparedPages();
    void pageSetupPreparesAgain();
    void exportEditAndQuickExport();
    void printPressedWhileListsLoadIsHeldBack();
    void unknownPrinterNameKeepsDefault();
    void ticketsPrintOnTheCupsQueue();
    void refusingQueueIsAnErrorNotAPrint_data();
    void refusingQueueIsAnErrorNotAPrint();

private:
    Txsxxform *login(const QString &account);
    void scriptPrinterChoice(const QString &name);
    void recordPreviews();
    void useReportCopies();

    kw::test::ClientFixture m_client;
    std::unique_ptr<QTemporaryDir> m_reports;
    QList<Shown> m_shown;
    // An optional step run inside each open preview after it is recorded; init clears it.
    std::function<void(PreviewWindow &)> m_inPreview;
};

void tst_Printing::initTestCase()
{
    QString error;
    QVERIFY2(m_client.startService(&error), qPrintable(error));
}

void tst_Printing::cleanupTestCase()
{
    m_client.stopService();
}

void tst_Printing::init()
{
    m_client.beginTest();
    m_shown.clear();
    m_inPreview = nullptr;
    recordPreviews();
}

void tst_Printing::cleanup()
{
    delete xsxxform;
    delete frm_login;
    m_client.endTest();
    // The folder is unset even when the test never called useReportCopies. m_reports is then null
    // and reset does nothing.
    setReportFolder({});
    m_reports.reset();
}

Txsxxform *tst_Printing::login(const QString &account)
{
    frm_login = new Tfrm_login;
    QObject::connect(frm_login, &Tfrm_login::signedIn, &Txsxxform::open);
    frm_login->show();
    frm_login->edt_usr->setText(account);
    frm_login->edt_pwd->setText(QStringLiteral("demo123"));
    // demo1 selects the first radio button; every other account selects the second.
    frm_login->RadioGroup1->findChildren<QRadioButton *>().at(account == QLatin1String("demo1") ? 0 : 1)->setChecked(true);
    QTest::mouseClick(frm_login->AdvSmoothButton1, Qt::LeftButton);
    return xsxxform;
}

// The printer dialog is answered by selecting \a name (or nothing) and closing it with the close box.
void tst_Printing::scriptPrinterChoice(const QString &name)
{
    m_client.prompts->onDialog(QStringLiteral("selectPrinterForm"), [name](QObject &o) {
        auto &form = static_cast<TselectPrinterForm &>(o);
        form.show();
        // findText gives -1 for an empty or absent name, which leaves no entry selected.
        form.AdvComboBox1->setCurrentIndex(form.AdvComboBox1->findText(name));
        form.close();
        return int(QDialog::Rejected);
    });
}

void tst_Printing::recordPreviews()
{
    m_client.prompts->onDialog(QStringLiteral("previewWindow"), [this](QObject &o) {
        auto &preview = static_cast<PreviewWindow &>(o);
        Shown s;
        s.pages = preview.preview()->pageCount();
        s.title = preview.windowTitle();
        // Read while the preview is open, so these are the settings the command gave the report.
        s.printer = preview.report().print.printerName;
        s.copies = preview.report().print.copies;
        for (const auto &page : preview.report().pages)
            for (const auto &item : page.items)
                s.texts << item.text;
        m_shown << s;
        // The summary is taken before m_inPreview runs, so changes the step makes are not in
        // m_shown.
        if (m_inPreview)
            m_inPreview(preview);
        return int(QDialog::Accepted);
    });
}

// A copy of the shipped templates that a test may change without touching the ones beside the program.
void tst_Printing::useReportCopies()
{
    m_reports = std::make_unique<QTemporaryDir>();
    for (const QString &name : kTemplates)
        QVERIFY(QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(name), m_reports->filePath(name)));
    setReportFolder(m_reports->path());
}

void tst_Printing::printerChoiceDialog()
{
    TselectPrinterForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("selectPrinterForm"));
    QCOMPARE(form.size(), QSize(425, 117));
    QCOMPARE(form.AdvComboBox1->geometry(), QRect(112, 40, 145, 21));
    QCOMPARE(form.AdvComboBox1->label()->text(), QStringLiteral("选择打印机"));
    QCOMPARE(form.Button1->text(), QStringLiteral("确定"));
    QCOMPARE(form.Button1->geometry(), QRect(320, 48, 75, 25));
    QCOMPARE(form.findChildren<QPushButton *>().size(), 1);
    form.show();
    // No printer is preselected when the form opens.
    QCOMPARE(form.AdvComboBox1->currentIndex(), -1);
    QStringList offered;
    for (int i = 0; i < form.AdvComboBox1->count(); ++i)
        offered << form.AdvComboBox1->itemText(i);
    // The combo offers exactly ReportPrinter's installed printers, in that order.
    QCOMPARE(offered, kw::report::ReportPrinter::installedPrinters());
    form.close();

    // The close box keeps the selected entry; nothing selected is an empty name.
    if (!testPrinter().isEmpty()) {
        scriptPrinterChoice(testPrinter());
        QCOMPARE(selectPrinterName(), testPrinter());
    }
    scriptPrinterChoice(QString());
    QCOMPARE(selectPrinterName(), QString());
}

void tst_Printing::slotsAskOnceEach()
{
    const QString chosen = testPrinter();
    scriptPrinterChoice(chosen);
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    // Both slots start unset after login, so the first press on either slot asks.
    QVERIFY(!w->jlxsmcprinter && !w->ztxsmcprinter);

    press(*w, "AdvGlowButton9");
    QCOMPARE(m_client.prompts->dialogs().count(QStringLiteral("selectPrinterForm")), 1);
    QVERIFY(w->jlxsmcprinter);
    // The first press asks once and stores the chosen name in jlxsmcpr.
    QCOMPARE(w->jlxsmcpr, chosen);
    press(*w, "AdvGlowButton5");
    press(*w, "AdvGlowButton2");
    // Buttons 5 and 2 use the filled slot and do not ask, and the other slot stays unset.
    QCOMPARE(m_client.prompts->dialogs().count(QStringLiteral("selectPrinterForm")), 1);
    QVERIFY(!w->ztxsmcprinter);

    // The day-26 exam-room list has a slot of its own: it asks although the other slot is set.
    press(*w, "AdvGlowButton1");
    QCOMPARE(m_client.prompts->dialogs().count(QStringLiteral("selectPrinterForm")), 2);
    QVERIFY(w->ztxsmcprinter);
    press(*w, "AdvGlowButton1");
    // A second press of button 1 finds its own slot filled and does not ask again.
    QCOMPARE(m_client.prompts->dialogs().count(QStringLiteral("selectPrinterForm")), 2);

    QCOMPARE(m_client.prompts->errors(), QStringList());
    // Five presses (9, 5, 2, 1, 1) give five previews, each carrying the chosen name.
    QCOMPARE(m_shown.size(), 5);
    for (const Shown &s : m_shown)
        QCOMPARE(s.printer, chosen);
}

void tst_Printing::emptyChoiceIsFinal()
{
    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    press(*w, "AdvGlowButton4");
    // An empty name still marks the slot as filled.
    QVERIFY(w->jlxsmcprinter);
    QCOMPARE(w->jlxsmcpr, QString());
    // A printer the user would pick now is never offered for the slot again.
    scriptPrinterChoice(testPrinter());
    press(*w, "AdvGlowButton3");
    press(*w, "AdvGlowButton9");
    // Only the first press asked: buttons 3 and 9 reuse the filled slot even though a real name is
    // now scripted.
    QCOMPARE(m_client.prompts->dialogs().count(QStringLiteral("selectPrinterForm")), 1);
    QCOMPARE(w->jlxsmcpr, QString());
    QCOMPARE(m_shown.size(), 3);
    QCOMPARE(m_shown.last().printer, QString());
}

void tst_Printing::commandsLoadTheirFileWithTheirCopies_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    // An empty title skips the window-title check. copies is the count the preview's settings must
    // carry.
    QTest::addColumn<int>("copies");
    QTest::addRow("25日准考证（2份）") << "AdvGlowButton9" << "zkz.fr3" << "25日准考证" << 2;
    QTest::addRow("26日准考证（3份）") << "AdvGlowButton5" << "zkz26.fr3" << "26日准考证" << 3;
    QTest::addRow("25日考场学生信息表（3份）") << "AdvGlowButton4" << "xsmc.fr3" << "" << 3;
    QTest::addRow("26日考场学生信息表（3份） prints one copy") << "AdvGlowButton1" << "xsmc26.fr3" << "" << 1;
    QTest::addRow("告家长书") << "AdvGlowButton2" << "gjzs.fr3" << "" << 1;
    QTest::addRow("告教师书") << "AdvGlowButton3" << "jsmm.fr3" << "" << 1;
}

// Each button prints the shipped template; and, with every file replaced by one that only names
// itself (all under one title), the pages show the button's own file.
void tst_Printing::commandsLoadTheirFileWithTheirCopies()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(int, copies);
    useReportCopies();
    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    press(*w, button.toLatin1().constData());
    QCOMPARE(m_shown.size(), 1);
    QCOMPARE(m_shown[0].copies, copies);
    // The message shows the errors raised, to explain why no page was prepared.
    QVERIFY2(m_shown[0].pages > 0, qPrintable(m_client.prompts->errors().join(u'\n')));
    if (!title.isEmpty())
        QVERIFY2(m_shown[0].title.contains(title), qPrintable(m_shown[0].title));
    QCOMPARE(m_client.prompts->errors(), QStringList());

    for (const QString &name : kTemplates) {
        QFile marker(m_reports->filePath(name));
        QVERIFY(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A minimal report: one page, one title band and one text naming its own file. Every file
        // shares one title, so only that text tells which file the button loaded.
        marker.write(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kwreport version=\"1\" title=\"同一标题\">\n"
            "  <page name=\"Page1\" width=\"210\" height=\"297\" orientation=\"portrait\" left=\"20\" top=\"18\" "
            "right=\"20\" bottom=\"18\">\n"
            "    <band kind=\"reportTitle\" name=\"Marker\" height=\"20\">\n"
            "      <text x=\"0\" y=\"0\" w=\"170\" h=\"10\" name=\"File\">本文件：%1</text>\n"
            "    </band>\n  </page>\n</kwreport>\n").arg(name).toUtf8());
    }
    press(*w, button.toLatin1().constData());
    QCOMPARE(m_shown.size(), 2);
    QCOMPARE(m_shown[1].texts, QStringList{QStringLiteral("本文件：") + file});
    // The marker sets no copy count, so the count seen is the command's own.
    QCOMPARE(m_shown[1].copies, copies);
    QCOMPARE(m_client.prompts->errors(), QStringList());
}

void tst_Printing::fileChangedBetweenPressesPrintsNewForm()
{
    useReportCopies();
    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    press(*w, "AdvGlowButton9");
    const int before = m_shown.value(0).pages;
    // More than one page is needed so a larger count can show after the edit.
    QVERIFY(before > 1);

    // One ticket per row instead of two: the same students need about twice the pages.
    QFile file(m_reports->filePath(QStringLiteral("zkz.fr3")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray xml = file.readAll();
    file.close();
    // Guards the replace below, which would otherwise change nothing without failing.
    QVERIFY(xml.contains("title=\"25日准考证\""));
    xml.replace("title=\"25日准考证\"", "title=\"25日准考证 新版\"");
    xml.replace("columns=\"2\"", "columns=\"1\"");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    file.close();

    press(*w, "AdvGlowButton9");
    QCOMPARE(m_shown.size(), 2);
    QVERIFY2(m_shown[1].title.contains(QStringLiteral("新版")), qPrintable(m_shown[1].title));
    // The page count must grow while the copy count stays 2, so the second press loaded the edited
    // file.
    QVERIFY2(m_shown[1].pages > before, qPrintable(QString::number(m_shown[1].pages)));
    QCOMPARE(m_shown[1].copies, 2);
}

void tst_Printing::missingFilePreviewsEmptyReport()
{
    useReportCopies();
    QVERIFY(QFile::remove(m_reports->filePath(QStringLiteral("gjzs.fr3"))));
    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    press(*w, "AdvGlowButton2");
    QCOMPARE(m_shown.size(), 1);
    // A missing file gives a 0-page preview with one copy and no error. frxrprt1's load status
    // records the file as missing.
    QCOMPARE(m_shown[0].pages, 0);
    QCOMPARE(m_shown[0].copies, 1);
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QVERIFY(w->frxrprt1.loadStatus().missing);
}

void tst_Printing::damagedTemplateListsFaults()
{
    useReportCopies();
    QFile file(m_reports->filePath(QStringLiteral("jsmm.fr3")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray xml = file.readAll();
    file.close();
    // Cut in the middle, and an alias no dataset of the window bears.
    xml.replace("<datasets>", "<datasets><dataset alias=\"nosuchalias\"/>");
    // Keeping two thirds cuts the XML mid-document; for example, 9000 bytes become 6000.
    xml.truncate(xml.size() * 2 / 3);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    file.close();

    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    press(*w, "AdvGlowButton3");
    // Exactly one error, and it names the unknown alias.
    QCOMPARE(m_client.prompts->errors().size(), 1);
    QVERIFY2(m_client.prompts->errors()[0].contains(QStringLiteral("nosuchalias")), qPrintable(m_client.prompts->errors()[0]));
    QVERIFY(!w->frxrprt1.loadStatus().ok());
    // The command goes on to the preview, which shows what could be prepared (nothing here).
    QCOMPARE(m_shown.size(), 1);
    // The preview still opens, with nothing prepared.
    QCOMPARE(m_shown[0].pages, 0);
}

void tst_Printing::findAndNavigationReachTheRightPage()
{
    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    // The 20th ticket in ticket order: six tickets a page, so it is on the fourth page.
    QVERIFY(w->kbmMemSQL1.recordCount() >= 20);
    w->kbmMemSQL1.setRecNo(20);
    const QString name = w->kbmMemSQL1.fieldByName(QStringLiteral("NAME"))->asString();
    const QString ticket = w->kbmMemSQL1.fieldByName(QStringLiteral("kh"))->asString();

    // The starting values of -1 and true mean "not reached". A step skipped by a failed check
    // inside the lambda then shows as a wrong value.
    struct Seen
    {
        int foundPage = -1;
        QString foundText;
        int afterPgDn = -1;
        int afterPgUp = -1;
        int afterLast = -1;
        bool missing = true;
        int zoomed = 0;
        int zoomBase = 0;
    } seen;
    m_inPreview = [&](PreviewWindow &p) {
        p.show();
        QVERIFY(p.find(ticket));
        seen.foundPage = p.preview()->currentPage();
        // The highlight rectangle is matched against the found page's prepared items to learn
        // which text was hit.
        const auto &items = w->jlmcprt.prepared().pages[size_t(seen.foundPage)].items;
        for (const auto &item : items)
            if (item.rect == p.preview()->highlightRect())
                seen.foundText = item.text;
        // A search for a text that is not there returns false and raises the one information
        // message counted below.
        seen.missing = p.find(QStringLiteral("没有这个考生"));
        // From page 0, two PageDown presses reach page 2 and one PageUp goes back to page 1.
        p.preview()->setCurrentPage(0);
        p.preview()->setFocus();
        QTest::keyClick(p.preview(), Qt::Key_PageDown);
        QTest::keyClick(p.preview(), Qt::Key_PageDown);
        seen.afterPgDn = p.preview()->currentPage();
        QTest::keyClick(p.preview(), Qt::Key_PageUp);
        seen.afterPgUp = p.preview()->currentPage();
        p.findChild<QAction *>(QStringLiteral("lastPageAction"))->trigger();
        seen.afterLast = p.preview()->currentPage();
        // Zoom is set to 100 first, so the Plus key's step is measured from a known value.
        p.preview()->setZoomPercent(100);
        seen.zoomBase = p.preview()->zoomPercent();
        QTest::keyClick(p.preview(), Qt::Key_Plus);
        seen.zoomed = p.preview()->zoomPercent();
    };
    press(*w, "AdvGlowButton9");
    QCOMPARE(m_shown.size(), 1);
    QCOMPARE(seen.foundPage, 3);
    QVERIFY2(seen.foundText.contains(ticket), qPrintable(seen.foundText));
    QVERIFY(!seen.missing);
    QCOMPARE(m_client.prompts->informations().size(), 1);
    QCOMPARE(seen.afterPgDn, 2);
    QCOMPARE(seen.afterPgUp, 1);
    QCOMPARE(seen.afterLast, m_shown[0].pages - 1);
    QCOMPARE(seen.zoomBase, 100);
    QVERIFY(seen.zoomed > 100);
    Q_UNUSED(name);
}

void tst_Printing::outlineListsEachRoomOnItsFirstPage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addRow("25日考场学生信息表") << "AdvGlowButton4";
    QTest::addRow("26日考场学生信息表") << "AdvGlowButton1";
}

// Every page of a room list repeats its room in the header ("考场：…"), so the page where a room's
// text first shows is where that room starts; the outline must name the same rooms on the same pages.
void tst_Printing::outlineListsEachRoomOnItsFirstPage()
{
    QFETCH(QString, button);
    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    const QString roomPrefix = QStringLiteral("考场：");
    QList<QPair<QString, int>> expected;
    QList<QPair<QString, int>> listed;
    QList<int> shownOnChoice;
    bool hiddenAtFirst = false;
    bool shownAfterToggle = false;
    m_inPreview = [&](PreviewWindow &p) {
        p.show();
        const auto *report = &p.report();
        QSet<QString> seen;
        // Collects each distinct room header with the first page index it shows on, in page order.
        for (size_t page = 0; page < report->pages.size(); ++page)
            for (const auto &item : report->pages[page].items)
                if (item.text.startsWith(roomPrefix) && !seen.contains(item.text)) {
                    seen.insert(item.text);
                    expected << qMakePair(item.text.mid(roomPrefix.size()), int(page));
                }
        QTreeWidget *panel = p.outlinePanel();
        // The outline panel starts hidden and shows only once the outline action is triggered.
        hiddenAtFirst = !panel->isVisible();
        p.findChild<QAction *>(QStringLiteral("outlineAction"))->trigger();
        shownAfterToggle = panel->isVisible();
        for (int i = 0; i < panel->topLevelItemCount(); ++i) {
            QTreeWidgetItem *entry = panel->topLevelItem(i);
            listed << qMakePair(entry->text(0), -1);
            // The preview is moved away before each choice: to the last page for the first entry,
            // to page 0 for the rest. The page read afterwards therefore shows that choosing the
            // entry moved it.
            p.preview()->setCurrentPage(i == 0 ? p.preview()->pageCount() - 1 : 0);
            panel->setCurrentItem(entry);
            shownOnChoice << p.preview()->currentPage();
        }
        // Names come from the panel and pages from the report's outline at the same index.
        for (qsizetype i = 0; i < listed.size() && i < qsizetype(report->outline.size()); ++i)
            listed[i].second = report->outline[size_t(i)].page;
    };
    press(*w, button.toLatin1().constData());
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QVERIFY(expected.size() > 1);
    QVERIFY(hiddenAtFirst);
    QVERIFY(shownAfterToggle);
    QCOMPARE(listed, expected);
    QList<int> startPages;
    for (const auto &room : expected)
        startPages << room.second;
    QCOMPARE(shownOnChoice, startPages);
}

void tst_Printing::checkListsWhatWouldPrintWrong_data()
{
    QTest::addColumn<QByteArray>("from"); // a piece of the shipped ticket template …
    QTest::addColumn<QByteArray>("to");   // … and what it becomes; both empty for the shipped one
    QTest::addColumn<QString>("finding"); // a piece of the one finding expected; empty for none
    QTest::addRow("shipped template") << QByteArray() << QByteArray() << "";
    QTest::addRow("field the data lacks") << QByteArray("[zkz.\"MONITORNAME\"]") << QByteArray("[zkz.\"MONITOR\"]")
                                          << "没有字段“MONITOR”";
    // U+0378 is unassigned: no font of any chain draws it.
    QTest::addRow("character no font draws") << QByteArray("[zkz.\"MONITORNAME\"]</text>")
                                             << QByteArray("[zkz.\"MONITORNAME\"]&#x378;</text>") << "U+0378";
    // EAN-13 encodes digits only, so a student's name cannot be encoded.
    QTest::addRow("barcode data that cannot be encoded") << QByteArray("type=\"code128\" size=\"8\">[zkz.\"kh\"]")
                                                         << QByteArray("type=\"ean13\" size=\"8\">[zkz.\"NAME\"]")
                                                         << "无法编码";
}

// The preview's check runs over the template and data the pages were prepared from, through the one
// check kwreport runs.
void tst_Printing::checkListsWhatWouldPrintWrong()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, finding);
    useReportCopies();
    // The shipped row leaves the copied file unchanged.
    if (!from.isEmpty()) {
        QFile file(m_reports->filePath(QStringLiteral("zkz.fr3")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray xml = file.readAll();
        file.close();
        // Fails loudly if the piece is not in the template, since the replace would otherwise
        // change nothing.
        QVERIFY2(xml.contains(from), from.constData());
        xml.replace(from, to);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
        file.close();
    }
    scriptPrinterChoice(QString());
    QStringList findings;
    bool offered = false;
    m_inPreview = [&](PreviewWindow &p) {
        auto *check = p.findChild<QAction *>(QStringLiteral("checkReportAction"));
        // The check action must be enabled for a preview prepared from a template and data.
        offered = check && check->isEnabled();
        findings = p.checkReport();
    };
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    press(*w, "AdvGlowButton9");
    QVERIFY(offered);
    const QStringList informations = m_client.prompts->informations();
    QCOMPARE(informations.size(), 1);
    // The check reports through one information whose text begins with its title and a "|".
    QVERIFY2(informations.first().startsWith(QStringLiteral("检查报表|")), qPrintable(informations.first()));
    if (finding.isEmpty()) {
        QCOMPARE(findings, QStringList());
        QVERIFY2(informations.first().contains(QStringLiteral("没有发现问题")), qPrintable(informations.first()));
        return;
    }
    // Only the first finding must contain the expected piece, and the information must repeat it.
    QVERIFY2(!findings.isEmpty() && findings.first().contains(finding), qPrintable(findings.join(u'\n')));
    QVERIFY2(informations.first().contains(findings.first()), qPrintable(informations.first()));
}

// Saved pages open again in a preview with no data behind them; a damaged file is an error and the
// pages shown stay.
void tst_Printing::saveAndOpenPreparedPages()
{
    QTemporaryDir out;
    const QString saved = out.filePath(QStringLiteral("tickets.kwp"));
    const QString damaged = out.filePath(QStringLiteral("damaged.kwp"));
    scriptPrinterChoice(QString());
    int savedPages = 0;
    int afterDamaged = -1;
    int afterOpen = -1;
    bool checkAfterOpen = true;
    bool pageSetupAfterOpen = true;
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    m_inPreview = [&](PreviewWindow &p) {
        savedPages = p.preview()->pageCount();
        QVERIFY(p.savePrepared(saved));
        QFile whole(saved);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(damaged);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // The damaged copy is the first half of the saved file's bytes.
        cut.write(whole.read(whole.size() / 2));
        cut.close();
        // Opening the damaged copy fails, raises one error naming its path, and keeps the pages
        // already shown.
        QVERIFY(!p.openPrepared(damaged));
        afterDamaged = p.preview()->pageCount();
    };
    press(*w, "AdvGlowButton9");
    QCOMPARE(m_client.prompts->errors().size(), 1);
    QVERIFY2(m_client.prompts->errors().first().contains(damaged), qPrintable(m_client.prompts->errors().first()));
    QVERIFY(savedPages > 1);
    QCOMPARE(afterDamaged, savedPages);

    // The room lists' preview opens the saved tickets: their pages, without page setup or check.
    m_inPreview = [&](PreviewWindow &p) {
        QVERIFY(p.openPrepared(saved));
        afterOpen = p.preview()->pageCount();
        checkAfterOpen = p.findChild<QAction *>(QStringLiteral("checkReportAction"))->isEnabled();
        pageSetupAfterOpen = p.findChild<QAction *>(QStringLiteral("pageSetupAction"))->isEnabled();
    };
    press(*w, "AdvGlowButton4");
    // The error count is still one, so opening the good file raised nothing.
    QCOMPARE(m_client.prompts->errors().size(), 1);
    QCOMPARE(afterOpen, savedPages);
    // Pages opened from a file have no template or data behind them, so check and page setup are
    // disabled.
    QVERIFY(!checkAfterOpen);
    QVERIFY(!pageSetupAfterOpen);
}

void tst_Printing::pageSetupPreparesAgain()
{
    scriptPrinterChoice(QString());
    m_client.prompts->onDialog(QStringLiteral("pageSetupDialog"), [](QObject &o) {
        auto &d = static_cast<kw::report::PageSetupDialog &>(o);
        // Index 1 of the orientation box and a 20 mm top margin. The first page is then expected
        // to measure 297 by 210.
        d.orientationBox->setCurrentIndex(1);
        d.topMargin->setValue(20);
        return int(QDialog::Accepted);
    });
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    int pagesBefore = 0;
    int pagesAfter = 0;
    QSizeF sizeAfter;
    m_inPreview = [&](PreviewWindow &p) {
        pagesBefore = p.preview()->pageCount();
        p.preview()->setCurrentPage(pagesBefore - 1);
        p.findChild<QAction *>(QStringLiteral("pageSetupAction"))->trigger();
        pagesAfter = p.preview()->pageCount();
        // The pages are read from jlmcprt, the component AdvGlowButton4 prepares on.
        sizeAfter = w->jlmcprt.prepared().pages.front().size;
    };
    press(*w, "AdvGlowButton4");
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QVERIFY(pagesBefore > 1);
    QCOMPARE(sizeAfter, QSizeF(297, 210));
    // Landscape with a wider top margin holds fewer rows a page: the list needs more pages.
    QVERIFY2(pagesAfter > pagesBefore, qPrintable(QStringLiteral("%1 -> %2").arg(pagesBefore).arg(pagesAfter)));
}

void tst_Printing::exportEditAndQuickExport()
{
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("tickets.pdf"));
    const QString quick = out.filePath(QStringLiteral("quick"));
    QVERIFY(QDir().mkpath(quick));
    scriptPrinterChoice(QString());
    m_client.prompts->onDialog(QStringLiteral("exportPdfDialog"), [&](QObject &o) {
        auto &d = static_cast<QFileDialog &>(o);
        d.selectFile(pdf);
        return int(QDialog::Accepted);
    });
    m_client.prompts->onDialog(QStringLiteral("quickExportDialog"), [&](QObject &o) {
        auto &d = static_cast<QFileDialog &>(o);
        d.setDirectory(quick);
        d.selectFile(quick);
        return int(QDialog::Accepted);
    });
    m_client.prompts->onDialog(QStringLiteral("editTextDialog"), [](QObject &o) {
        static_cast<QInputDialog &>(o).setTextValue(QStringLiteral("改过的姓名"));
        return int(QDialog::Accepted);
    });
    // The quick-export folder is static, shared state. It is cleared here so the first quick
    // export asks for a folder, and cleared again at the end so later tests start the same way.
    PreviewWindow::setQuickExportFolder({});
    Txsxxform *w = login(QStringLiteral("demo2"));
    QVERIFY(w);
    int pages = 0;
    bool edited = false;
    QString editedText;
    m_inPreview = [&](PreviewWindow &p) {
        pages = p.preview()->pageCount();
        p.findChild<QAction *>(QStringLiteral("exportPdfAction"))->trigger();
        // Edit the ticket title as shown on the first page.
        const auto &items = w->jlmcprt.prepared().pages.front().items;
        const auto named = std::find_if(items.begin(), items.end(), [](const auto &item) {
            return item.kind == kw::report::ObjectKind::Text && item.text == QStringLiteral("准考证");
        });
        QVERIFY(named != items.end());
        // editTextAt takes a page index and a point in page units. The edited text is read back
        // through the prepared item found above.
        edited = p.editTextAt(0, named->rect.center());
        editedText = named->text;
        p.findChild<QAction *>(QStringLiteral("quickExportAction"))->trigger();
        // The second trigger reuses the folder it got and must write a second file.
        p.findChild<QAction *>(QStringLiteral("quickExportAction"))->trigger();
    };
    press(*w, "AdvGlowButton5");
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QVERIFY(pages > 0);
    // The exported PDF has as many pages as the preview.
    QCOMPARE(pdfPages(pdf), pages);
    QVERIFY(edited);
    QCOMPARE(editedText, QStringLiteral("改过的姓名"));
    // The folder is asked for once; the second quick export does not overwrite the first.
    QCOMPARE(m_client.prompts->dialogs().count(QStringLiteral("quickExportDialog")), 1);
    const QStringList written = QDir(quick).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    QCOMPARE(written.size(), 2);
    for (const QString &name : written)
        QCOMPARE(pdfPages(QDir(quick).filePath(name)), pages);
    PreviewWindow::setQuickExportFolder({});
}

// A press that comes while the lists reload waits for the service is not delivered: nothing prints
// from half-loaded tables, and no message is needed. Once the lists are in, the button prints.
void tst_Printing::printPressedWhileListsLoadIsHeldBack()
{
    scriptPrinterChoice(QString());
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    kw::test::LoopbackPeer &peer = m_client.throughPeer();
    int pressedDuringLoad = 0;
    // Each request the peer receives triggers a press: AdvGlowButton9 for index 0, AdvGlowButton3
    // for the rest.
    connect(&peer, &kw::test::LoopbackPeer::received, this, [&](qsizetype index) {
        ++pressedDuringLoad;
        press(*w, index == 0 ? "AdvGlowButton9" : "AdvGlowButton3");
    });
    // Moving xxxx to its first record makes the window reload its lists, which the test expects to
    // take three requests.
    w->xxxx.first();
    QCOMPARE(pressedDuringLoad, 3);
    QCOMPARE(peer.calls().size(), 3);
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QCOMPARE(m_client.prompts->dialogs(), QStringList());
    // No preview and no dialog, not even the printer question, so the held-back presses did
    // nothing.
    QVERIFY(m_shown.isEmpty());
    press(*w, "AdvGlowButton9");
    QCOMPARE(m_shown.size(), 1);
    // Six tickets a page, rounded up: 20 records give (20 + 5) / 6 = 4 pages.
    QCOMPARE(m_shown[0].pages, (w->kbmMemSQL1.recordCount() + 5) / 6);
}

void tst_Printing::unknownPrinterNameKeepsDefault()
{
    kw::report::PrintSettings settings;
    // A name no printer has. configure still succeeds and leaves QPrinter's default printer.
    settings.printerName = QStringLiteral("no such printer 9f3c");
    settings.copies = 3;
    settings.duplex = kw::report::Duplex::LongSide;
    QPrinter printer;
    const QString before = printer.printerName();
    QVERIFY(kw::report::ReportPrinter::configure(printer, settings, 10));
    QCOMPARE(printer.printerName(), before);
    QCOMPARE(printer.copyCount(), 3);
    QVERIFY(printer.collateCopies());

    // A range with a non-number makes configure fail, and its error names the range.
    settings.pageRange = QStringLiteral("2-3,x");
    QString error;
    QVERIFY(!kw::report::ReportPrinter::configure(printer, settings, 10, &error));
    QVERIFY(error.contains(QStringLiteral("2-3,x")));
}

void tst_Printing::ticketsPrintOnTheCupsQueue()
{
    const QString queue = testPrinter();
    const QString out = qEnvironmentVariable("KW_TEST_PRINT_OUT");
    if (queue.isEmpty() || out.isEmpty())
        QSKIP("no CUPS PDF printer: scripts/test provides one (KW_TEST_PRINTER, KW_TEST_PRINT_OUT)");
    // PDFs already in the folder are ignored when looking for the new one.
    const QStringList before = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);

    scriptPrinterChoice(queue);
    QString presetPrinter;
    int presetCopies = 0;
    m_client.prompts->onDialog(QStringLiteral("printDialog"), [&](QObject &o) {
        auto &dialog = static_cast<QPrintDialog &>(o);
        presetPrinter = dialog.printer()->printerName();
        presetCopies = dialog.printer()->copyCount();
        return int(QDialog::Accepted);
    });
    // Prints from inside the preview. The print dialog handler above reads the printer and copies
    // it was given.
    m_inPreview = [](PreviewWindow &p) { p.printReport(); };
    Txsxxform *w = login(QStringLiteral("demo"));
    QVERIFY(w);
    press(*w, "AdvGlowButton9");
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QCOMPARE(presetPrinter, queue);
    QCOMPARE(presetCopies, 2);
    const int prepared = int(w->jlmcprt.prepared().pages.size());
    QVERIFY(prepared > 1);

    QString pdf;
    // Polls for up to 120 s for a new PDF that pdfinfo can read, since the queue writes it after
    // the print call returns.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString &name : QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files))
                if (!before.contains(name) && pdfPages(QDir(out).filePath(name)) > 0)
                    pdf = QDir(out).filePath(name);
            return !pdf.isEmpty();
        }(),
        120000);
    // Two copies of each prepared page; for example, 5 prepared pages make a 10-page PDF.
    QCOMPARE(pdfPages(pdf), 2 * prepared);

    QDir().mkpath(QStringLiteral(KW_ARTIFACT_DIR));
    QProcess render;
    // Renders page 1 at 80 dpi into a single PNG in the artifact folder.
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                              QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("80"),
                                              QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
                                              QStringLiteral(KW_ARTIFACT_DIR "/printed-zkz-page1")});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
}

void tst_Printing::refusingQueueIsAnErrorNotAPrint_data()
{
    QTest::addColumn<QString>("refuse");
    QTest::addColumn<QString>("restore");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stopped") << QStringLiteral("cupsdisable") << QStringLiteral("cupsenable") << QStringLiteral("已停止");
    QTest::newRow("not accepting jobs") << QStringLiteral("cupsreject") << QStringLiteral("cupsaccept")
                                        << QStringLiteral("不接受打印任务");
}

// A refused print is an error naming the printer and leaves nothing in the queue: once the queue is
// back, the next print is the only new PDF, with its own page count.
void tst_Printing::refusingQueueIsAnErrorNotAPrint()
{
    QFETCH(QString, refuse);
    QFETCH(QString, restore);
    QFETCH(QString, reason);
    const QString queue = testPrinter();
    const QString out = qEnvironmentVariable("KW_TEST_PRINT_OUT");
    if (queue.isEmpty() || out.isEmpty())
        QSKIP("no CUPS PDF printer: scripts/test provides one (KW_TEST_PRINTER, KW_TEST_PRINT_OUT)");
    const QStringList before = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    // Refuses the queue with the CUPS command. The scope guard restores it if a check below ends
    // the test early.
    QCOMPARE(QProcess::execute(refuse, {queue}), 0);
    auto restoreQueue = qScopeGuard([&] { QProcess::execute(restore, {queue}); });

    kw::report::PreparedReport refused;
    refused.title = QStringLiteral("refused");
    refused.print.printerName = queue;
    refused.print.showDialog = false;
    // One blank A4 page. showDialog false sends it without a print dialog.
    refused.pages.push_back({QSizeF(210, 297), {}});
    QString error;
    QCOMPARE(kw::report::ReportPrinter::print(refused, &error), kw::report::ReportPrinter::Outcome::Failed);
    QVERIFY2(error.contains(queue), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));

    // Dismissed before the explicit restore, whose exit code is checked.
    restoreQueue.dismiss();
    QCOMPARE(QProcess::execute(restore, {queue}), 0);
    kw::report::PreparedReport accepted = refused;
    accepted.title = QStringLiteral("accepted");
    // A second page makes the accepted job two pages long, telling its PDF apart from any
    // single-page one.
    accepted.pages.push_back({QSizeF(210, 297), {}});
    error.clear();
    QCOMPARE(kw::report::ReportPrinter::print(accepted, &error), kw::report::ReportPrinter::Outcome::Printed);
    QCOMPARE(error, QString());

    QStringList fresh;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            fresh.clear();
            for (const QString &name : QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files))
                if (!before.contains(name) && pdfPages(QDir(out).filePath(name)) > 0)
                    fresh << name;
            return !fresh.isEmpty();
        }(),
        120000);
    // Only one new PDF, with the accepted job's two pages: the refused job produced none.
    QCOMPARE(fresh.size(), 1);
    QCOMPARE(pdfPages(QDir(out).filePath(fresh.first())), 2);
}

QTEST_MAIN(tst_Printing)
#include "tst_printing.moc"
