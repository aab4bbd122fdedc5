/*
 * Drives the login form and the main window's report-design popup menu against a service that
 * ClientFixture starts. It checks which menu entries are greyed, which template file each enabled
 * entry opens and on which report component, and how a saved or unsaved design shows in later
 * prints. init copies the shipped templates into a fresh temporary folder and points the program
 * there, so tests may edit or delete them. ScriptedPrompts handlers answer the dialogs: the
 * printer question is rejected, and the preview keeps jlmcprt's prepared pages in m_printed.
 * onDesigner records each designer's path and runs a per-test step before closing the designer.
 */
#include "ufrm_login.h"
#include "uselectprinter.h"
#include "xsxx.h"

#include "ClientFixture.h"
#include "DesignEditor.h"
#include "PropertyPanel.h"
#include "PrintCommand.h"
#include "PreviewWindow.h"
#include "ReportDesigner.h"
#include "ReportReader.h"
#include "ScriptedPrompts.h"
#include "SmoothWidgets.h"
#include "LabeledEdit.h"
#include "TemplateFile.h"
#include "ubasedb.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using kw::report::ObjectKind;
using kw::report::ReportDesigner;
using kw::report::ReportObject;
using kw::sys::Answer;

namespace {

// The templates copied for each test. A name missing beside the program fails init's copy check.
const QStringList kTemplates = {"zkz.fr3", "zkz26.fr3", "xsmc.fr3", "xsmc26.fr3", "gjzs.fr3", "jsmm.fr3"};

// Where the name of the first ticket's student lands on the first page as shipped: the page margin
// plus the name text's place in the ticket, mm.
const QPointF kNameAt(10 + 28, 10 + 30.5);

// A missing or unreadable file gives an empty array, so two missing files compare equal.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text printed at \a at on the first prepared page, or a null string.
QString textAt(const kw::report::PreparedReport &r, const QPointF &at)
{
    if (r.pages.empty())
        return {};
    // A text matches only within 0.01 mm on both axes, and the first match wins. A text moved by
    // (5, 2) is therefore found only at the shifted point.
    for (const kw::report::PreparedItem &it : r.pages.front().items)
        if (it.kind == ObjectKind::Text && std::abs(it.rect.x() - at.x()) < 0.01 && std::abs(it.rect.y() - at.y()) < 0.01)
            return it.text;
    return {};
}

} // namespace

class tst_Design : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void menuAsShipped();
    void greyedItemsDoNothing_data();
    void greyedItemsDoNothing();
    void itemsOpenTheirFileOnTheirComponent_data();
    void itemsOpenTheirFileOnTheirComponent();
    void savedDesignIsPrinted();
    void unsavedDesignIsNotPrinted();
    void twoDesignsInARowOnOneComponent();
    void missingFileOpensBlankPage();

private:
    Txsxxform *login();
    void choose(Txsxxform &w, const char *item);
    void onDesigner(std::function<void(ReportDesigner &)> drive);

    // Starts the service once per run and, through prompts, answers and records each dialog, error
    // and information of a test.
    kw::test::ClientFixture m_client;
    // Reset in cleanup, which deletes the temporary templates after the report folder is unset.
    std::unique_ptr<QTemporaryDir> m_reports;
    QStringList m_designed;  // path of each designer opened
    // The pages jlmcprt had prepared when the last preview opened. init clears them, so an empty
    // value means no preview happened.
    kw::report::PreparedReport m_printed;
};

void tst_Design::initTestCase()
{
    QString error;
    QVERIFY2(m_client.startService(&error), qPrintable(error));
}

void tst_Design::cleanupTestCase()
{
    m_client.stopService();
}

void tst_Design::init()
{
    m_client.beginTest();
    m_designed.clear();
    m_printed = {};
    // Templates the test may change, never the ones beside the program.
    m_reports = std::make_unique<QTemporaryDir>();
    for (const QString &name : kTemplates)
        QVERIFY(QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(name), m_reports->filePath(name)));
    setReportFolder(m_reports->path());
    // Rejecting the printer question keeps every test independent of the printers installed.
    m_client.prompts->onDialog(QStringLiteral("selectPrinterForm"), [](QObject &) { return int(QDialog::Rejected); });
    m_client.prompts->onDialog(QStringLiteral("previewWindow"), [this](QObject &) {
        // The print command used here prepares on jlmcprt, so its prepared pages are what the
        // preview shows.
        m_printed = xsxxform->jlmcprt.prepared();
        return int(QDialog::Accepted);
    });
    // A no-op step, so opened paths are recorded even in tests that set no step of their own.
    onDesigner([](ReportDesigner &) {});
}

void tst_Design::cleanup()
{
    delete xsxxform;
    delete frm_login;
    m_client.endTest();
    // The program stops pointing at the folder before the folder is removed.
    setReportFolder({});
    m_reports.reset();
}

Txsxxform *tst_Design::login()
{
    frm_login = new Tfrm_login;
    // Txsxxform::open runs on signedIn. login returns the global xsxxform that the click leaves,
    // and callers check it with QVERIFY.
    QObject::connect(frm_login, &Tfrm_login::signedIn, &Txsxxform::open);
    frm_login->show();
    frm_login->edt_usr->setText(QStringLiteral("demo"));
    frm_login->edt_pwd->setText(QStringLiteral("demo123"));
    // Always the second radio button; tst_Printing::login picks the first only for the demo1
    // account.
    frm_login->RadioGroup1->findChildren<QRadioButton *>().at(1)->setChecked(true);
    QTest::mouseClick(frm_login->AdvSmoothButton1, Qt::LeftButton);
    return xsxxform;
}

void tst_Design::choose(Txsxxform &w, const char *item)
{
    // Menu and action are found by object name. A failed QVERIFY leaves choose only, and the
    // calling test carries on with the failure recorded.
    auto *menu = w.findChild<QMenu *>(QStringLiteral("AdvPopupMenu1"));
    QVERIFY(menu);
    QAction *action = menu->findChild<QAction *>(QString::fromLatin1(item));
    QVERIFY2(action, item);
    action->trigger();
}

// Every designer opened is recorded, then driven by \a drive; it ends closed.
void tst_Design::onDesigner(std::function<void(ReportDesigner &)> drive)
{
    // Each call registers a new handler for reportDesigner. Tests call it after init's no-op one
    // and expect their step to run.
    m_client.prompts->onDialog(QStringLiteral("reportDesigner"), [this, drive](QObject &o) {
        auto &designer = static_cast<ReportDesigner &>(o);
        m_designed << designer.path();
        designer.show();
        drive(designer);
        // The designer is closed whether or not drive saved, and the dialog result is always
        // Rejected.
        designer.close();
        return int(QDialog::Rejected);
    });
}

void tst_Design::menuAsShipped()
{
    Txsxxform *w = login();
    QVERIFY(w);
    auto *button = w->findChild<QToolButton *>(QStringLiteral("AdvGlowMenuButton1"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("报表设计"));
    QCOMPARE(button->menu(), w->findChild<QMenu *>(QStringLiteral("AdvPopupMenu1")));
    QStringList entries;
    for (QAction *a : button->menu()->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : QStringLiteral("%1 %2 %3").arg(a->objectName(), a->text(),
                                                                                             a->isEnabled() ? "on" : "off"));
    // Each entry reads "objectName text on|off", with "-" for a separator, in menu order. N1, N7,
    // N5, N6 and N10 are disabled.
    QCOMPARE(entries, (QStringList{
                          "N1 学生名册小信封 off", "N7 检录名册小信封 off", "N2 25日准考证 on", "N262 26日准考证 on",
                          "N261 26日学生抽样名册 on", "N3 学生抽样名册 on", "N9 告教师书 on", "N8 给家长的一封信 on", "-",
                          "N5 监测室学生名册设计 off", "N6 条形码设计 off", "N10 光盘中信封 off"}));
}

void tst_Design::greyedItemsDoNothing_data()
{
    QTest::addColumn<QString>("item");
    // The same five entries menuAsShipped expects disabled.
    for (const char *item : {"N1", "N7", "N5", "N6", "N10"})
        QTest::addRow("%s", item) << QString::fromLatin1(item);
}

void tst_Design::greyedItemsDoNothing()
{
    QFETCH(QString, item);
    Txsxxform *w = login();
    QVERIFY(w);
    choose(*w, item.toLatin1().constData());
    // QAction::trigger does nothing on a disabled action, so no dialog, error or loaded report may
    // follow.
    QCOMPARE(m_client.prompts->dialogs(), QStringList());
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QVERIFY(w->jlmcprt.report().isEmpty() && w->zxfprt.report().isEmpty() && w->xxfprt.report().isEmpty());
}

void tst_Design::itemsOpenTheirFileOnTheirComponent_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("component");
    QTest::addRow("25日准考证") << "N2" << "zkz.fr3" << "zxfprt";
    QTest::addRow("26日准考证") << "N262" << "zkz26.fr3" << "zxfprt";
    QTest::addRow("26日学生抽样名册") << "N261" << "xsmc26.fr3" << "ztmcprt";
    QTest::addRow("学生抽样名册") << "N3" << "xsmc.fr3" << "jlmcprt";
    QTest::addRow("告教师书") << "N9" << "jsmm.fr3" << "jlmcprt";
    QTest::addRow("给家长的一封信") << "N8" << "gjzs.fr3" << "xxfprt";
}

void tst_Design::itemsOpenTheirFileOnTheirComponent()
{
    QFETCH(QString, item);
    QFETCH(QString, file);
    QFETCH(QString, component);
    Txsxxform *w = login();
    QVERIFY(w);
    // Maps names to the window's components so the designer's report can be matched by address. A
    // second match would append a second name and fail the comparison.
    const std::pair<const char *, ReportComponent *> components[] = {
        {"jlmcprt", &w->jlmcprt}, {"ztmcprt", &w->ztmcprt}, {"frxrprt1", &w->frxrprt1},
        {"zxfprt", &w->zxfprt},   {"xxfprt", &w->xxfprt}};
    QString designedOn;
    bool fieldsOffered = false;
    onDesigner([&](ReportDesigner &d) {
        for (const auto &[name, c] : components)
            if (&c->report() == &d.report())
                designedOn += QString::fromLatin1(name);
        // The picker lists the loaded tables' fields under the aliases the template declares.
        for (const QString &choice : d.properties()->fieldChoices())
            fieldsOffered = fieldsOffered || choice.contains(QStringLiteral(".\"NAME\"]"))
                            || choice.contains(QStringLiteral(".\"school_name\"]"));
    });
    choose(*w, item.toLatin1().constData());
    // Exactly one designer opened, on the temporary copy and not the file beside the program.
    QCOMPARE(m_designed, QStringList{m_reports->filePath(file)});
    QCOMPARE(designedOn, component);
    QVERIFY(fieldsOffered);
    // The design command asks for no printer, prints nothing and writes nothing.
    QCOMPARE(m_client.prompts->dialogs(), QStringList{QStringLiteral("reportDesigner")});
    QCOMPARE(m_client.prompts->errors(), QStringList());
    // The file stays byte-identical to the shipped one, so opening the designer wrote nothing.
    QCOMPARE(readAll(m_reports->filePath(file)), readAll(QDir(QCoreApplication::applicationDirPath()).filePath(file)));
    // Neither printer slot was filled, which shows the printer question never came.
    QVERIFY(!w->jlxsmcprinter && !w->ztxsmcprinter);
}

void tst_Design::savedDesignIsPrinted()
{
    Txsxxform *w = login();
    QVERIFY(w);
    // A first print of the shipped ticket gives the name to look for after the edit.
    QTest::mouseClick(w->findChild<QToolButton *>(QStringLiteral("AdvGlowButton9")), Qt::LeftButton);
    const QString name = textAt(m_printed, kNameAt);
    QVERIFY2(!name.isEmpty(), "the shipped ticket prints the first student's name");

    onDesigner([](ReportDesigner &d) {
        kw::report::DesignEditor &e = d.editor();
        // The object named Value2 moves 5 mm right and 2 mm down. Its text is then expected at
        // kNameAt + (5, 2), i.e. (43, 42.5).
        e.setSelection({e.model().find(QStringLiteral("Value2"))});
        e.moveSelection({5, 2});
        e.changeSelection([](ReportObject &o) { o.text = QStringLiteral("考生 ") + o.text; }, QStringLiteral("内容"));
        QVERIFY(d.save());
    });
    choose(*w, "N2");
    QCOMPARE(m_designed.size(), 1);
    // Saving leaves a backup of the template, checked through TemplateFile::hasBackup.
    QVERIFY(kw::report::TemplateFile::hasBackup(m_reports->filePath(QStringLiteral("zkz.fr3"))));

    // The print command loads the file into another component and prints the saved layout.
    QTest::mouseClick(w->findChild<QToolButton *>(QStringLiteral("AdvGlowButton9")), Qt::LeftButton);
    // The old place is empty and the prefixed name sits at the new one, so the print used the
    // saved file and not the first load.
    QCOMPARE(textAt(m_printed, kNameAt), QString());
    QCOMPARE(textAt(m_printed, kNameAt + QPointF(5, 2)), QStringLiteral("考生 ") + name);
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QCOMPARE(m_client.prompts->unexpected(), QStringList());
}

void tst_Design::unsavedDesignIsNotPrinted()
{
    Txsxxform *w = login();
    QVERIFY(w);
    const QString path = m_reports->filePath(QStringLiteral("zkz.fr3"));
    const QByteArray original = readAll(path);
    onDesigner([this](ReportDesigner &d) {
        kw::report::DesignEditor &e = d.editor();
        e.setSelection({e.model().find(QStringLiteral("Value2"))});
        e.moveSelection({5, 2});
        // Asked on close; "yes" keeps the page in memory and still writes nothing.
        d.close();
        QVERIFY(d.isVisible());
        // An unexpected entry holds "|"-separated fields. Field 1 is the question text, which
        // answer() is given back to.
        const QString question = m_client.prompts->unexpected().value(0).section(u'|', 1);
        QVERIFY(question.contains(QStringLiteral("不会保存")));
        m_client.prompts->answer(question, Answer::Yes);
    });
    choose(*w, "N2");
    // Answering Yes writes nothing and makes no backup.
    QCOMPARE(readAll(path), original);
    QVERIFY(!kw::report::TemplateFile::hasBackup(path));
    // The component keeps the edited page until its next load.
    kw::report::Report shipped;
    kw::report::ReportReader::load(path, &shipped);
    QVERIFY(!(w->zxfprt.report() == shipped));
    QTest::mouseClick(w->findChild<QToolButton *>(QStringLiteral("AdvGlowButton9")), Qt::LeftButton);
    // Printing loads the file again, so the name is back at its shipped place and nothing is at
    // the shifted one.
    QVERIFY(!textAt(m_printed, kNameAt).isEmpty());
    QCOMPARE(textAt(m_printed, kNameAt + QPointF(5, 2)), QString());
}

void tst_Design::twoDesignsInARowOnOneComponent()
{
    Txsxxform *w = login();
    QVERIFY(w);
    QStringList titles;
    onDesigner([&](ReportDesigner &d) { titles << d.windowTitle(); });
    choose(*w, "N9");
    kw::report::Report jsmm;
    kw::report::ReportReader::load(m_reports->filePath(QStringLiteral("jsmm.fr3")), &jsmm);
    // After N9, jlmcprt holds the jsmm template. N3 loads onto the same component.
    QVERIFY(w->jlmcprt.report() == jsmm);
    choose(*w, "N3");
    // The second load replaced the first template whole.
    kw::report::Report xsmc;
    kw::report::ReportReader::load(m_reports->filePath(QStringLiteral("xsmc.fr3")), &xsmc);
    QVERIFY(w->jlmcprt.report() == xsmc);
    QCOMPARE(m_designed, (QStringList{m_reports->filePath(QStringLiteral("jsmm.fr3")), m_reports->filePath(QStringLiteral("xsmc.fr3"))}));
    // Each designer's title names its own file, in the order the designers opened.
    QVERIFY(titles.value(0).contains(QStringLiteral("jsmm.fr3")));
    QVERIFY(titles.value(1).contains(QStringLiteral("xsmc.fr3")));
}

void tst_Design::missingFileOpensBlankPage()
{
    QVERIFY(QFile::remove(m_reports->filePath(QStringLiteral("gjzs.fr3"))));
    Txsxxform *w = login();
    QVERIFY(w);
    int pages = -1;
    onDesigner([&](ReportDesigner &d) { pages = int(d.editor().model().report().pages.size()); });
    choose(*w, "N8");
    // A missing file opens the designer with an empty path and a one-page blank report. It raises
    // no error and does not create the file.
    QCOMPARE(m_designed, QStringList{QString()});
    QCOMPARE(pages, 1);
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QVERIFY(!QFile::exists(m_reports->filePath(QStringLiteral("gjzs.fr3"))));
}

QTEST_MAIN(tst_Design)
#include "tst_design.moc"
