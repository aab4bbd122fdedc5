/*
 * Drives the report preview window through scripted prompts and checks what a user sees: the
 * question on leaving with unsaved text edits, edits reaching later PDF output, the find command,
 * PNG export naming, progress and cancelling, measuring and scaling overflowing pages, the offer
 * to fit after a paper change, and the toolbar fitting a 1024-pixel window. Pages come from
 * tickets(), which puts one item at x 10–100 mm and one at x 110–200 mm on each page, so the
 * overrun on any paper is known in advance. Each test holds a ScriptedPrompts object. Dialogs
 * registered with onDialog by object name and questions registered with answer get scripted
 * replies. The questions, informations and unprompted dialogs it recorded are checked afterwards.
 */
#include "PageFit.h"
#include "PageSetupDialog.h"
#include "PreviewWidget.h"
#include "PreviewWindow.h"
#include "ScriptedPrompts.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

using namespace kw::report;
using kw::sys::Answer;

namespace {

// Sets only the rect and text and leaves every other field at its default. pageFit relies on this
// when it compares each font size with FontSpec().size times the factor.
PreparedItem textItem(const QRectF &rect, const QString &text)
{
    PreparedItem it;
    it.rect = rect;
    it.text = text;
    return it;
}

// \a pages pages of A4 with a name on each; every second page has a ticket in its right half, as the
// day-25 tickets stand two abreast.
PreparedReport tickets(int pages, const QSizeF &paper = QSizeF(210, 297))
{
    PreparedReport r;
    r.title = QStringLiteral("准考证");
    // On each page the right item ends at 200 mm. A5 paper (148 mm wide) is therefore overrun by
    // 200 − 148 = 52 mm, the number expected by pageFit_data and by the page-setup question.
    for (int p = 0; p < pages; ++p) {
        PreparedPage page;
        page.size = paper;
        // Names are numbered from 1, so page index 3 holds the fifth name's predecessor, "考生4",
        // which findButtonSearches looks for.
        page.items.push_back(textItem(QRectF(10, 10, 90, 10), QStringLiteral("考生%1").arg(p + 1)));
        page.items.push_back(textItem(QRectF(110, 10, 90, 10), QStringLiteral("右边的准考证")));
        r.pages.push_back(std::move(page));
    }
    return r;
}

} // namespace

class tst_Preview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leavingWithEditsAsks_data();
    void leavingWithEditsAsks();
    void editedTextIsWhatIsDrawnAfterwards();
    void findButtonSearches();
    void pngPagesArePaddedAndTold_data();
    void pngPagesArePaddedAndTold();
    void pngExportCanBeCancelled();
    void pageFit_data();
    void pageFit();
    void smallerPaperOffersToFit_data();
    void smallerPaperOffersToFit();
    void toolBarFitsA1024PixelWindow();
};

// Without an edit no question is expected (-1) and the window closes. With an edit the answer
// decides: Cancel keeps the window, No closes without a file, and Yes saves through the file
// dialog and then closes.
void tst_Preview::leavingWithEditsAsks_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("escape"); // else 关闭
    QTest::addColumn<int>("answer");  // Answer; -1 when no question is expected
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("saved");
    QTest::addRow("no edit: 关闭 closes without a question") << false << false << -1 << true << false;
    QTest::addRow("no edit: Esc closes without a question") << false << true << -1 << true << false;
    QTest::addRow("edited, Esc, cancel: the preview stays") << true << true << int(Answer::Cancel) << false << false;
    QTest::addRow("edited, 关闭, discard") << true << false << int(Answer::No) << true << false;
    QTest::addRow("edited, 关闭, keep: the pages go to a file") << true << false << int(Answer::Yes) << true << true;
    QTest::addRow("edited, Esc, keep") << true << true << int(Answer::Yes) << true << true;
}

void tst_Preview::leavingWithEditsAsks()
{
    QFETCH(bool, edit);
    QFETCH(bool, escape);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(bool, saved);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("edited.kwp"));
    kw::sys::ScriptedPrompts prompts;
    // Accepting with a new value makes editTextAt replace the text of the item under the given
    // point.
    prompts.onDialog(QStringLiteral("editTextDialog"), [](QObject &o) {
        static_cast<QInputDialog &>(o).setTextValue(QStringLiteral("改过的姓名"));
        return int(QDialog::Accepted);
    });
    // Runs only when the answer is Yes. It points the save at the temporary directory, where the
    // saved column checks for the file.
    prompts.onDialog(QStringLiteral("savePreparedDialog"), [&](QObject &o) {
        static_cast<QFileDialog &>(o).selectFile(file);
        return int(QDialog::Accepted);
    });
    PreparedReport report = tickets(2);
    PreviewWindow preview(report);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    if (edit)
        QVERIFY(preview.editTextAt(0, QPointF(20, 15)));
    QCOMPARE(preview.hasUnsavedEdits(), edit);
    // The recorded question carries the window's title and a '|' before the message. The answer is
    // registered with the message alone (section 1), while questions() is compared with the full
    // string.
    const QString question = QStringLiteral("预览|") + QStringLiteral("页面上的文字修改过。关闭预览后，这些修改就没有了。\n\n"
        "是：先把修改过的页面保存为文件（以后可在预览中打开、打印）；\n否：放弃修改；\n取消：回到预览。");
    // No answer is scripted for the no-edit rows, so any question there shows up in questions()
    // and fails the comparison that follows.
    if (answer >= 0)
        prompts.answer(question.section(u'|', 1), Answer(answer));
    if (escape)
        QTest::keyClick(&preview, Qt::Key_Escape);
    else
        preview.findChild<QAction *>(QStringLiteral("closeAction"))->trigger();
    QCOMPARE(prompts.questions(), answer >= 0 ? QStringList{question} : QStringList());
    // Closing means hiding the window. After Cancel it must still be visible.
    QCOMPARE(!preview.isVisible(), closed);
    QCOMPARE(QFile::exists(file), saved);
    if (saved) {
        PreparedReport read;
        // Reading the saved file back shows that the edited text, not the original name, was
        // written.
        QVERIFY(PreviewFiles::readPrepared(file, &read));
        QCOMPARE(read.pages.front().items.front().text, QStringLiteral("改过的姓名"));
    }
    // Stays empty only if every dialog the window opened had a scripted handler.
    QVERIFY(prompts.unexpected().isEmpty());
}

// A page drawn once keeps its drawing steps: an edit must make every later drawing (screen, PDF,
// printer) show the new text, not the steps made before it.
void tst_Preview::editedTextIsWhatIsDrawnAfterwards()
{
    kw::sys::ScriptedPrompts prompts;
    prompts.onDialog(QStringLiteral("editTextDialog"), [](QObject &o) {
        static_cast<QInputDialog &>(o).setTextValue(QStringLiteral("改过的姓名"));
        return int(QDialog::Accepted);
    });
    QTemporaryDir dir;
    PreparedReport report = tickets(1);
    PreviewWindow preview(report);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    // Exports to PDF and extracts its text as UTF-8 on pdftotext's standard output. A failed
    // export gives an empty string, so the contains checks fail.
    const auto textOf = [&](const QString &name) {
        const QString path = dir.filePath(name);
        if (!preview.exportPdf(path))
            return QString();
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    QVERIFY(textOf(QStringLiteral("before.pdf")).contains(QStringLiteral("考生1")));
    QVERIFY(preview.editTextAt(0, QPointF(20, 15)));
    const QString after = textOf(QStringLiteral("after.pdf"));
    // The edited name must be present and the original gone. The extracted text is printed on
    // failure.
    QVERIFY2(after.contains(QStringLiteral("改过的姓名")) && !after.contains(QStringLiteral("考生1")), qPrintable(after));
    QVERIFY(prompts.unexpected().isEmpty());
}

void tst_Preview::findButtonSearches()
{
    kw::sys::ScriptedPrompts prompts;
    PreparedReport report = tickets(5);
    PreviewWindow preview(report);
    auto *edit = preview.findChild<QLineEdit *>(QStringLiteral("findEdit"));
    QAction *find = preview.findChild<QAction *>(QStringLiteral("findAction"));
    edit->setText(QStringLiteral("考生4"));
    find->trigger();
    // Pages are counted from 0: the fourth name sits on page index 3.
    QCOMPARE(preview.preview()->currentPage(), 3);
    // Pressed again with the same text it goes on to the next match, wrapping round.
    edit->setText(QStringLiteral("右边"));
    find->trigger();
    // The right-hand text is on every page. Going from page 3 to page 0 shows that a changed
    // search text starts from the first page rather than continuing from the current one.
    QCOMPARE(preview.preview()->currentPage(), 0);
    find->trigger();
    QCOMPARE(preview.preview()->currentPage(), 1);
}

// One page keeps the chosen file name. With more pages each file gets "-N", padded to the number
// of digits in the page count: 9 pages give one digit, 12 give "01" to "12".
void tst_Preview::pngPagesArePaddedAndTold_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QStringList>("files");
    QTest::addRow("one page: the file named") << 1 << QStringList{"名单.png"};
    QTest::addRow("nine pages: one digit") << 9 << QStringList{"名单-1.png", "名单-9.png"};
    QTest::addRow("twelve pages: two digits") << 12 << QStringList{"名单-01.png", "名单-09.png", "名单-12.png"};
}

void tst_Preview::pngPagesArePaddedAndTold()
{
    QFETCH(int, pages);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    kw::sys::ScriptedPrompts prompts;
    PreparedReport report = tickets(pages);
    PreviewWindow preview(report);
    QVERIFY(preview.exportPng(dir.filePath(QStringLiteral("名单.png")), 20));
    // Only .png files are listed, so the count equals the number of pages written.
    const QStringList written = QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QCOMPARE(written.size(), pages);
    for (const QString &f : files)
        QVERIFY2(written.contains(f), qPrintable(written.join(u' ')));
    // The end is told, with the folder the files are in.
    QCOMPARE(prompts.informations().size(), 1);
    // The message names the folder in native separators, as shown to the user.
    QVERIFY2(prompts.informations().first().contains(QDir::toNativeSeparators(dir.path())), qPrintable(prompts.informations().first()));
    QVERIFY(prompts.informations().first().contains(files.first()));
}

// The progress callback receives a 1-based page and the total. Returning false stops the export,
// which then returns false and reports the cancellation as an information, not an error.
void tst_Preview::pngExportCanBeCancelled()
{
    QTemporaryDir dir;
    kw::sys::ScriptedPrompts prompts;
    PreparedReport report = tickets(50);
    PreviewWindow preview(report);
    QList<int> told;
    const bool done = preview.exportPng(dir.filePath(QStringLiteral("t.png")), 20, [&](int page, int total) {
        told << page;
        // Returns false only after page 3 of 50, so the callback sees pages 1, 2 and 3 and nothing
        // after.
        return !(page == 3 && total == 50);
    });
    QVERIFY(!done);
    // The files already written stay, padded to two digits because the total is 50.
    QCOMPARE(told, (QList<int>{1, 2, 3}));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name),
             (QStringList{"t-01.png", "t-02.png", "t-03.png"}));
    QCOMPARE(prompts.informations().size(), 1);
    QVERIFY2(prompts.informations().first().contains(QStringLiteral("已取消")), qPrintable(prompts.informations().first()));
    QVERIFY(prompts.errors().isEmpty());
}

// Width and height are the millimetres by which items overrun the right and bottom paper edges.
// A4: 200 ≤ 210 and 20 ≤ 297, giving 0. A5: 200 − 148 = 52. 210×25: bottom 20 ≤ 25, giving 0.
// 100×15: 200 − 100 = 100 and 20 − 15 = 5.
void tst_Preview::pageFit_data()
{
    QTest::addColumn<QSizeF>("paper");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addRow("A4 holds it") << QSizeF(210, 297) << 0.0 << 0.0;
    QTest::addRow("A5 cuts the right ticket") << QSizeF(148, 210) << 52.0 << 0.0;
    QTest::addRow("a short landscape paper cuts nothing at the bottom") << QSizeF(210, 25) << 0.0 << 0.0;
    QTest::addRow("a strip cuts at the bottom too") << QSizeF(100, 15) << 100.0 << 5.0;
}

void tst_Preview::pageFit()
{
    QFETCH(QSizeF, paper);
    QFETCH(double, width);
    QFETCH(double, height);
    PreparedReport report = tickets(3, paper);
    // All three pages are alike, so the page count is either 3 or 0.
    const PageFit::Overflow before = PageFit::measure(report);
    QCOMPARE(before.width, width);
    QCOMPARE(before.height, height);
    QCOMPARE(before.pages, width > 0 || height > 0 ? 3 : 0);
    // With 5 mm margins the factor drops below 1 exactly when something overflowed. On A4 the
    // items already lie within 5–205 mm, so the factor is not below 1.
    const double factor = PageFit::scaleToFit(report, QMarginsF(5, 5, 5, 5));
    QCOMPARE(factor < 1, before.any());
    QVERIFY(!PageFit::measure(report).any());
    for (const PreparedPage &page : report.pages) {
        for (const PreparedItem &item : page.items) {
            // The 1e-9 tolerance allows for rounding in the scaled coordinates.
            QVERIFY(item.rect.right() <= paper.width() - 5 + 1e-9);
            QVERIFY(item.rect.left() >= 5 - 1e-9);
            QCOMPARE(item.font.size, FontSpec().size * factor);
        }
    }
}

void tst_Preview::smallerPaperOffersToFit_data()
{
    QTest::addColumn<int>("answer");
    QTest::addRow("scale to fit") << int(Answer::Yes);
    QTest::addRow("keep the size") << int(Answer::No);
}

void tst_Preview::smallerPaperOffersToFit()
{
    QFETCH(int, answer);
    kw::sys::ScriptedPrompts prompts;
    // Selects the first paper entry starting with "A5" and accepts.
    prompts.onDialog(QStringLiteral("pageSetupDialog"), [](QObject &o) {
        auto &d = static_cast<PageSetupDialog &>(o);
        d.paperBox->setCurrentIndex(d.paperBox->findText(QStringLiteral("A5"), Qt::MatchStartsWith));
        return int(QDialog::Accepted);
    });
    PreparedReport report = tickets(2);
    PreviewWindow preview(report);
    // The host prepares the pages again on the new paper, with the template's layout as it stands.
    preview.setPageSetup(PageSetup{}, [&](const PageSetup &setup) { report = tickets(2, setup.paper); });
    // The message states the page count (2) and the overrun of 52.0 mm, that is 200 − 148 with one
    // decimal.
    const QString question = QStringLiteral("新的纸张放不下报表的内容：2 页的内容右边超出纸张 52.0 毫米，超出的部分打印不出来。\n\n"
                                            "是：缩小内容，使它放进纸张（文字、条码按同一比例缩小）；\n否：保持原来的大小。");
    prompts.answer(question, Answer(answer));
    preview.findChild<QAction *>(QStringLiteral("pageSetupAction"))->trigger();
    // Recorded with a title and '|' in front, as in leavingWithEditsAsks.
    QCOMPARE(prompts.questions(), QStringList{QStringLiteral("页面设置|") + question});
    QCOMPARE(report.pages.front().size, QSizeF(148, 210));
    // Answering Yes leaves nothing overflowing. Answering No keeps the 52 mm overrun.
    QCOMPARE(PageFit::measure(report).any(), Answer(answer) == Answer::No);
}

void tst_Preview::toolBarFitsA1024PixelWindow()
{
    kw::sys::ScriptedPrompts prompts;
    PreparedReport report = tickets(3);
    PreviewWindow preview(report);
    preview.resize(1024, 700);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    // The window must not have grown past 1024 pixels to make room for its toolbars.
    QVERIFY(preview.width() <= 1024);
    int commands = 0;
    for (QToolBar *bar : preview.findChildren<QToolBar *>()) {
        for (QAction *action : bar->actions()) {
            if (action->isSeparator())
                continue;
            QWidget *w = bar->widgetForAction(action);
            QVERIFY2(w && w->isVisible(), qPrintable(action->objectName() + action->text()));
            // Maps the widget's origin into window coordinates. Containment fails if a button is
            // clipped or hidden in a toolbar overflow.
            const QRect at(w->mapTo(&preview, QPoint()), w->size());
            QVERIFY2(preview.rect().contains(at), qPrintable(action->objectName() + action->text()));
            ++commands;
        }
    }
    // The count guards against toolbars that pass only because they are nearly empty.
    QVERIFY(commands >= 20);
}

QTEST_MAIN(tst_Preview)
#include "tst_preview.moc"
