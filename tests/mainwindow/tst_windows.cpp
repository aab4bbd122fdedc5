#include "ufrm_login.h"
#include "xsxx.h"

#include "ClientModule.h"
#include "HttpClient.h"
#include "LabeledEdit.h"
#include "SmoothWidgets.h"
#include "ScriptedPrompts.h"
#include "ClientFixture.h"
#include "CommandGuard.h"
#include "ubasedb.h"
#include "Delta.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QWheelEvent>
#include <QMenu>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>

using kw::rpc::Value;
using kw::sys::Answer;
using kw::test::LoopbackPeer;

namespace {

QString statusText(Txsxxform &w)
{
    const auto labels = w.StatusBar1->findChildren<QLabel *>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

void saveArtifact(QWidget &w, const QString &name)
{
    QDir().mkpath(QStringLiteral(KW_ARTIFACT_DIR));
    w.grab().save(QStringLiteral(KW_ARTIFACT_DIR "/%1.png").arg(name));
}

// Runs \a start inside the application's own event loop, as the program runs, and returns the loop's
// exit code: 0 once the program ended by itself (its last window closed), -1 when it still ran after
// \a ms milliseconds.
int runProgram(const std::function<void()> &start, int ms = 60000)
{
    QTimer::singleShot(0, qApp, start);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    watchdog.start(ms);
    return QCoreApplication::exec();
}

// What the user's close box does: a close request to the window, from the window system's side.
void closeBox(QWidget *w)
{
    w->windowHandle()->close();
}

// The student query as the main window joins it: the shared head, then a day's selection and order.
QString studentQuery(const QString &table, const QString &school, const QString &selection, const QString &order)
{
    return QStringLiteral("select groupid,STUID,EXAMROOMSEATNUM,STDENT_NO,NAME,kh,BZ,MONITORNUM,MONITORNAME,orderby,"
                          "MONITORNAME_art,orderby_art,BZ,GENDER,SCHOOL_NAME, STDENT_CLASS1,wj_url from ")
        + table + QStringLiteral(" where   GROUPID='") + school + selection
        + QStringLiteral("650e581bf30fa7862979e69f") + order;
}

// The student grid as a person uses it: mouse and keys on the real QTableView and its cell editor.
class GridHand
{
public:
    // How an edit of a cell starts and how it ends.
    enum class Start { DoubleClick, F2, TypeStraight, DoubleClickCtrlA };
    enum class End { Enter, Tab, Escape, ClickOtherRow, ScrollThenEnter, CloseWindow };

    explicit GridHand(Txsxxform &w) : m_window(w), m_grid(w.DBGrid3) {}

    QPoint cell(int row, int column) const
    {
        const QModelIndex index = m_grid->model()->index(row, column);
        m_grid->scrollTo(index);
        return m_grid->visualRect(index).center();
    }
    // The open cell editor, or null.
    QLineEdit *editor() const
    {
        for (QLineEdit *e : m_grid->viewport()->findChildren<QLineEdit *>()) {
            if (e->isVisible())
                return e;
        }
        return nullptr;
    }
    // Starts editing \a column of \a row the way \a start says and types \a text; false when no editor opened.
    bool type(int row, int column, Start start, const QString &text)
    {
        switch (start) {
        case Start::DoubleClick:
        case Start::DoubleClickCtrlA: {
            // Through the window system's side, as a real double click arrives: press, release, press
            // (which Qt turns into the double click), release.
            QWidget *top = m_grid->window();
            QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, m_grid->viewport()->mapTo(top, cell(row, column)));
            break;
        }
        case Start::F2:
            QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cell(row, column));
            QTest::keyClick(m_grid, Qt::Key_F2);
            break;
        case Start::TypeStraight:
            QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cell(row, column));
            QTest::keyClicks(m_grid, text.left(1)); // the first key opens the editor and lands in it
            break;
        }
        QLineEdit *e = editor();
        if (!e)
            return false;
        if (start == Start::DoubleClickCtrlA)
            QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, start == Start::TypeStraight ? text.mid(1) : text);
        return true;
    }
    // Leaves the editor the way \a end says; \a otherRow is the row clicked or scrolled towards.
    void finish(End end, int otherRow)
    {
        QLineEdit *e = editor();
        switch (end) {
        case End::Enter: QTest::keyClick(e, Qt::Key_Return); break;
        case End::Tab: QTest::keyClick(e, Qt::Key_Tab); break;
        case End::Escape: QTest::keyClick(e, Qt::Key_Escape); break;
        case End::ClickOtherRow:
            QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cell(otherRow, 2));
            break;
        case End::ScrollThenEnter: {
            const QPoint at = m_grid->viewport()->rect().center();
            const int steps = otherRow < m_grid->currentIndex().row() ? 120 : -120;
            for (int i = 0; i < 5; ++i) {
                QWheelEvent wheel(at, m_grid->viewport()->mapToGlobal(at), {}, {0, steps}, Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(m_grid->viewport(), &wheel);
            }
            QTest::keyClick(e, Qt::Key_Return);
            break;
        }
        case End::CloseWindow: closeBox(&m_window); break;
        }
        QCoreApplication::processEvents();
    }

private:
    Txsxxform &m_window;
    QTableView *m_grid;
};

// Every value of \a row of \a table (0-based in its view), as text, field by field.
QStringList rowTexts(kw::data::DataSet &table, int row)
{
    QStringList texts;
    table.readRow(row, [&] {
        for (int f = 0; f < table.fieldCount(); ++f)
            texts << table.field(f)->asString();
    });
    return texts;
}

// Every row of \a table as text.
QList<QStringList> tableTexts(kw::data::DataSet &table)
{
    QList<QStringList> rows;
    for (int r = 0; r < table.recordCount(); ++r)
        rows << rowTexts(table, r);
    return rows;
}

// One edit the change record must hold: the row as it was, and the new STUID.
struct ExpectedEdit
{
    QStringList original;
    QString stuid;
};

// Compares the change record \a delta with \a expected, edit by edit; empty when they agree.
QString compareDelta(const kw::rpc::Delta &delta, const QList<ExpectedEdit> &expected)
{
    int stuid = -1;
    for (int c = 0; c < delta.columns().size(); ++c) {
        if (delta.columns().at(c).name.compare(QLatin1String("STUID"), Qt::CaseInsensitive) == 0)
            stuid = c;
    }
    if (delta.changes().size() != expected.size())
        return QStringLiteral("%1 changes recorded, %2 typed").arg(delta.changes().size()).arg(expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const kw::rpc::Delta::Change &c = delta.changes().at(i);
        QStringList original;
        for (const Value &v : c.original)
            original << v.toString();
        if (c.action != kw::rpc::Delta::Action::Modify)
            return QStringLiteral("change %1 is not a modification").arg(i);
        if (original != expected.at(i).original)
            return QStringLiteral("change %1 modifies [%2], typed into [%3]")
                .arg(i).arg(original.join(u'|'), expected.at(i).original.join(u'|'));
        if (c.values.size() != 1 || c.values.first().column != stuid
            || c.values.first().value.toString() != expected.at(i).stuid)
            return QStringLiteral("change %1 writes %2 values, not STUID=%3").arg(i).arg(c.values.size()).arg(expected.at(i).stuid);
    }
    return QString();
}

} // namespace

class tst_Windows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void loginWindowLayout();
    void loginSucceeds_data();
    void loginSucceeds();
    void loginRefused_data();
    void loginRefused();
    void unreachableServiceThenBack();
    void mainWindowTexts_data();
    void mainWindowTexts();
    void schoolNotFoundLeavesAnEmptyWindow();
    void ribbonAndGrid();
    void typingInStuidAndClosingAsks();
    void queriesAsTheServiceReceivesThem_data();
    void queriesAsTheServiceReceivesThem();
    void enterSignsIn_data();
    void enterSignsIn();
    void doubleClickOnLoginOpensOneMainWindow();
    void closingDuringAWait_data();
    void closingDuringAWait();
    void reportAliasesOfTheMainWindow();
    void refusedSaveTexts_data();
    void refusedSaveTexts();
    void gridEdits_data();
    void gridEdits();
    void gridEditIsSavedWhenTheWindowCloses();
    void closingTheMainWindowEndsTheProgram_data();
    void closingTheMainWindowEndsTheProgram();
    void refusedGridEditKeepsTheEditor();
    void randomGridEdits();
    void demoSchoolAsARealOne();
    void failedLoadResetsTheProgressBar();

private:
    Txsxxform *login(const QString &account, const QString &password, int radioIndex = 1);
    Tfrm_login *openLogin(const QString &account, const QString &password);
    QStringList names25(const QString &schoolCode, const QString &column = QStringLiteral("NAME"));
    void typeIntoGrid(Txsxxform &w, int row, GridHand::Start start, const QString &text, GridHand::End end,
                      int otherRow);

    kw::test::ClientFixture m_client;
};

void tst_Windows::initTestCase()
{
    QString error;
    QVERIFY2(m_client.startService(&error), qPrintable(error));
}

void tst_Windows::cleanupTestCase()
{
    m_client.stopService();
}

void tst_Windows::init()
{
    m_client.beginTest();
}

void tst_Windows::cleanup()
{
    delete xsxxform;
    delete frm_login;
    m_client.endTest();
}

// A login window as start-up opens it (released when closed), with the texts typed in.
Tfrm_login *tst_Windows::openLogin(const QString &account, const QString &password)
{
    frm_login = new Tfrm_login;
    frm_login->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(frm_login, &Tfrm_login::signedIn, &Txsxxform::open);
    frm_login->show();
    frm_login->edt_usr->setText(account);
    frm_login->edt_pwd->setText(password);
    return frm_login;
}

Txsxxform *tst_Windows::login(const QString &account, const QString &password, int radioIndex)
{
    frm_login = new Tfrm_login;
    QObject::connect(frm_login, &Tfrm_login::signedIn, &Txsxxform::open);
    frm_login->show();
    frm_login->edt_usr->setText(account);
    frm_login->edt_pwd->setText(password);
    frm_login->RadioGroup1->findChildren<QRadioButton *>().at(radioIndex)->setChecked(true);
    QTest::mouseClick(frm_login->AdvSmoothButton1, Qt::LeftButton);
    return xsxxform;
}

// The day-25 names as the database holds them, read past the statement policy with the
// administrator's token (the client's own session may run only the client's own statements).
QStringList tst_Windows::names25(const QString &schoolCode, const QString &column)
{
    kw::rpc::HttpClient http;
    http.setServerUrl(m_client.service.baseUrl());
    kw::rpc::ClientModule admin;
    admin.setClient(&http);
    admin.setAdminToken(kw::test::ClientFixture::kAdminToken);
    TRtcMemDataSetII t;
    t.setRtcCl(&admin);
    t.setSql(QStringLiteral("select %2 from zxxsxx where GROUPID='%1' and isselected=1 order by kh").arg(schoolCode, column));
    t.Opentb();
    QStringList names;
    for (t.first(); !t.eof(); t.next())
        names << t.fieldByName(column)->asString();
    return names;
}

void tst_Windows::loginWindowLayout()
{
    Tfrm_login w;
    QCOMPARE(w.windowTitle(), QStringLiteral("登     录"));
    QCOMPARE(w.size(), QSize(353, 239));
    QCOMPARE(w.edt_usr->geometry(), QRect(96, 72, 185, 21));
    QCOMPARE(w.edt_pwd->geometry(), QRect(96, 120, 185, 21));
    QCOMPARE(w.edt_pwd->echoMode(), QLineEdit::Password);
    QCOMPARE(w.edt_usr->label()->text(), QStringLiteral("账号："));
    QCOMPARE(w.AdvSmoothButton1->text(), QStringLiteral("登   录"));
    QCOMPARE(w.AdvSmoothButton1->geometry(), QRect(120, 204, 120, 27));
    QVERIFY(w.RadioGroup1->isHidden());
    QVERIFY(w.RadioGroup1->findChildren<QRadioButton *>().at(1)->isChecked());
    QCOMPARE(w.RadioGroup1->findChildren<QRadioButton *>().at(1)->text(), QStringLiteral("中学"));
    auto nextTabStop = [](QWidget *from) {
        QWidget *next = from->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus) || next->isHidden())
            next = next->nextInFocusChain();
        return next;
    };
    QCOMPARE(nextTabStop(w.edt_usr), static_cast<QWidget *>(w.edt_pwd));
    QCOMPARE(nextTabStop(w.edt_pwd), static_cast<QWidget *>(w.AdvSmoothButton1));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    saveArtifact(w, QStringLiteral("login"));
}

void tst_Windows::loginSucceeds_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("radio");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("schoolTable");
    QTest::addRow("middle school") << "demo" << 1 << "2" << "65010201" << "qxzxxxxx";
    QTest::addRow("primary school") << "demo1" << 0 << "1" << "65010101" << "qxxxxxxx";
    QTest::addRow("an apostrophe in the account") << "o'neil" << 1 << "2" << "65010201" << "qxzxxxxx";
}

void tst_Windows::loginSucceeds()
{
    QFETCH(QString, account);
    QFETCH(int, radio);
    QFETCH(QString, type);
    QFETCH(QString, code);
    QFETCH(QString, schoolTable);
    QPointer<Tfrm_login> window = frm_login;
    Txsxxform *main = login(account, QStringLiteral("demo123"), radio);
    window = frm_login;
    QVERIFY2(main, qPrintable(m_client.prompts->errors().join(u'\n')));
    QVERIFY(m_client.prompts->errors().isEmpty());
    QCOMPARE(basedb->schooltype, type);
    QCOMPARE(basedb->school_code, code);
    QVERIFY(!basedb->school_name.isEmpty());
    QVERIFY(main->isVisible());
    QVERIFY(!frm_login->isVisible());
    QCOMPARE(schooltbname, schoolTable);
    QCOMPARE(studenttbname, type == QLatin1String("2") ? QStringLiteral("zxxsxx") : QStringLiteral("xxxsxx"));
    QCOMPARE(main->xxxx.tbname(), schoolTable);
    QCOMPARE(main->xsxx.tbname(), studenttbname);
    QVERIFY(!main->xsxx.active());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull()); // the login window is gone once its click was handled
}

void tst_Windows::loginRefused_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addRow("wrong password") << "demo" << "demo124";
    QTest::addRow("two matching rows") << "twin" << "demo123";
    QTest::addRow("not a school administrator") << "teacher" << "demo123";
    QTest::addRow("another creator's account") << "other" << "demo123";
    QTest::addRow("SQL in the account") << "x' OR '1'='1" << "demo123";
    QTest::addRow("a quote that would end the text") << "demo'--" << "demo123";
    QTest::addRow("empty password") << "demo" << "";
}

void tst_Windows::loginRefused()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QVERIFY(!login(account, password));
    QCOMPARE(m_client.prompts->errors(), QStringList{QStringLiteral("错误的账号或密码！")}); // no error from the service
    QVERIFY(frm_login->isVisible());
    QCOMPARE(frm_login->edt_usr->text(), account); // the texts stay as typed
    QVERIFY(basedb->school_code.isEmpty() && basedb->schooltype.isEmpty());
    QVERIFY(frm_login->usertb.sql().contains(basedb->md5str(password)));
    if (password.isEmpty())
        QVERIFY(frm_login->usertb.sql().contains(QLatin1String("d41d8cd98f00b204e9800998ecf8427e")));
}

void tst_Windows::unreachableServiceThenBack()
{
    basedb->RtcHttpClient1->setServerUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
    QVERIFY(!login(QStringLiteral("demo"), QStringLiteral("demo123")));
    QCOMPARE(m_client.prompts->errors().size(), 1);
    QVERIFY2(m_client.prompts->errors().first().startsWith(QLatin1String("Error: Connection problems")),
             qPrintable(m_client.prompts->errors().first()));
    QVERIFY(frm_login->isVisible());
    basedb->RtcHttpClient1->setServerUrl(m_client.service.baseUrl());
    QTest::mouseClick(frm_login->AdvSmoothButton1, Qt::LeftButton);
    QVERIFY(xsxxform);
    QCOMPARE(basedb->school_code, QStringLiteral("65010201"));
}

void tst_Windows::mainWindowTexts_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("radio");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("regionSchool");
    QTest::addRow("a few hundred students") << "demo" << 1 << 300 << "天山区——乌鲁木齐市第一中学";
    QTest::addRow("one student") << "demo1" << 0 << 1 << "天山区——天山区实验小学";
    QTest::addRow("an empty day-25 list") << "demo2" << 1 << 0 << "天山区——乌鲁木齐市第十三中学";
}

void tst_Windows::mainWindowTexts()
{
    QFETCH(QString, account);
    QFETCH(int, radio);
    QFETCH(int, count);
    QFETCH(QString, regionSchool);
    Txsxxform *w = login(account, QStringLiteral("demo123"), radio);
    QVERIFY(w);
    QVERIFY2(m_client.prompts->errors().isEmpty(), qPrintable(m_client.prompts->errors().join(u'\n')));
    QCOMPARE(w->kbmMemSQL1.recordCount(), count);
    QCOMPARE(statusText(*w), regionSchool + QStringLiteral("————共：") + QString::number(count) + QStringLiteral("人"));
    QCOMPARE(w->Label1->text(), regionSchool + QStringLiteral("————共：") + QString::number(count) + QStringLiteral("人."));

    QStringList expected;
    if (radio == 1) {
        expected = names25(basedb->school_code);
    } else if (count == 1) {
        expected = {QStringLiteral("刘䶮")};
    }
    const QString first = expected.isEmpty() ? QString() : expected.first();
    const QString last = expected.isEmpty() ? QString() : expected.last();
    QCOMPARE(w->Label2->text(), QStringLiteral("第一个人姓名：《") + first + QStringLiteral("》；最后一个《") + last + QStringLiteral("》"));

    // The grid: day-25 students in ticket order, the current row on the last one.
    QAbstractItemModel *m = w->DBGrid3->model();
    QCOMPARE(m->rowCount(), count);
    if (count > 0) {
        QStringList kh;
        for (int r = 0; r < m->rowCount(); ++r)
            kh << m->index(r, 3).data().toString();
        QStringList sorted = kh;
        sorted.sort();
        QCOMPARE(kh, sorted);
        QCOMPARE(m->index(count - 1, 2).data().toString(), last);
        QCOMPARE(w->kbmMemSQL1.recNo(), count);
        QCOMPARE(w->DBGrid3->currentIndex().row(), count - 1);
    }
    for (TRtcMemDataSetII *t : {&w->xxxx, &w->kbmMemSQL1, &w->xsxx26, &w->jzstb})
        QCOMPARE(t->checkSanity(), QString());
    if (account == QLatin1String("demo")) {
        // Day 26 holds other students, in its own order.
        QVERIFY(w->xsxx26.recordCount() > 0);
        QVERIFY(w->xsxx26.recordCount() != count);
        QCOMPARE(w->jzstb.recordCount(), count);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        saveArtifact(*w, QStringLiteral("main"));
    }
}

void tst_Windows::schoolNotFoundLeavesAnEmptyWindow()
{
    Txsxxform *w = login(QStringLiteral("demo3"), QStringLiteral("demo123"));
    QVERIFY(w);
    QCOMPARE(m_client.prompts->errors(), QStringList{QStringLiteral("未找到编码为：65010203的学校信息！")});
    QVERIFY(w->isVisible());
    QCOMPARE(w->DBGrid3->model()->rowCount(), 0);
    QVERIFY(w->Label1->text().isEmpty());
    QVERIFY(w->Label2->text().isEmpty());
    QVERIFY(statusText(*w).isEmpty());
    QVERIFY(!w->kbmMemSQL1.active());
    QVERIFY(w->xxxx.tbname().isEmpty()); // the table names are set only after a successful cascade
}

void tst_Windows::ribbonAndGrid()
{
    Txsxxform w;
    QCOMPARE(w.windowTitle(), QStringLiteral("学生"));
    QCOMPARE(w.nowprjid, QStringLiteral("650e581bf30fa7862979e69f"));
    const QStringList printButtons = {"AdvGlowButton9", "AdvGlowButton5", "AdvGlowButton4", "AdvGlowButton1",
                                      "AdvGlowButton2", "AdvGlowButton3"};
    const QStringList captions = {"25日准考证（2份）", "26日准考证（3份）", "25日考场学生信息表（3份）",
                                  "26日考场学生信息表（3份）", "告家长书", "告教师书"};
    for (int i = 0; i < printButtons.size(); ++i) {
        auto *b = w.findChild<QToolButton *>(printButtons[i]);
        QVERIFY(b);
        QCOMPARE(b->text(), captions[i]);
    }
    auto *menu = w.findChild<QMenu *>(QStringLiteral("AdvPopupMenu1"));
    QVERIFY(menu);
    QStringList enabled, disabled;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        (a->isEnabled() ? enabled : disabled) << a->text();
    }
    QCOMPARE(enabled, (QStringList{"25日准考证", "26日准考证", "26日学生抽样名册", "学生抽样名册", "告教师书", "给家长的一封信"}));
    QCOMPARE(disabled, (QStringList{"学生名册小信封", "检录名册小信封", "监测室学生名册设计", "条形码设计", "光盘中信封"}));

    QAbstractItemModel *m = w.DBGrid3->model();
    QStringList titles;
    for (int c = 0; c < m->columnCount(); ++c)
        titles << m->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"学校代码", "所在班级", "姓名", "准考证号", "学籍号"})); // hidden ones never show
}

void tst_Windows::typingInStuidAndClosingAsks()
{
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    QAbstractItemModel *m = w->DBGrid3->model();
    for (int c : {0, 1, 2, 3})
        QVERIFY(!(m->flags(m->index(5, c)) & Qt::ItemIsEditable));
    QVERIFY(m->flags(m->index(5, 4)) & Qt::ItemIsEditable);
    QVERIFY(m->setData(m->index(5, 4), QStringLiteral("G0000000000000000001")));
    QCOMPARE(m->index(5, 4).data().toString(), QStringLiteral("G0000000000000000001"));
    QCOMPARE(w->kbmMemSQL1.recNo(), 6);
    QCOMPARE(w->kbmMemSQL1.fieldByName(QStringLiteral("STUID"))->asString(), QStringLiteral("G0000000000000000001"));

    m_client.prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::No);
    delete w;
    QCOMPARE(m_client.prompts->questions(), QStringList{QStringLiteral("保存数据|数据未保存，保存吗？")});
    QVERIFY(m_client.prompts->unexpected().isEmpty());
}

void tst_Windows::queriesAsTheServiceReceivesThem_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("radio");
    QTest::addColumn<QString>("quoted"); // the account as it stands between the quotes
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("schoolTable");
    QTest::addColumn<QString>("studentTable");
    QTest::addColumn<QString>("school");
    QTest::addRow("middle school") << "demo" << 1 << "demo" << "2" << "qxzxxxxx" << "zxxsxx" << "65010201";
    QTest::addRow("primary school") << "demo1" << 0 << "demo1" << "1" << "qxxxxxxx" << "xxxsxx" << "65010101";
    QTest::addRow("an apostrophe in the account") << "o'neil" << 1 << "o''neil" << "2" << "qxzxxxxx" << "zxxsxx" << "65010201";
}

// The login query and the four queries of the cascade, exactly as the service reads them: which
// students reach paper depends on every piece of them.
void tst_Windows::queriesAsTheServiceReceivesThem()
{
    QFETCH(QString, account);
    QFETCH(int, radio);
    QFETCH(QString, quoted);
    QFETCH(QString, type);
    QFETCH(QString, schoolTable);
    QFETCH(QString, studentTable);
    QFETCH(QString, school);
    LoopbackPeer &peer = m_client.throughPeer();
    QVERIFY(login(account, QStringLiteral("demo123"), radio));
    QCOMPARE(m_client.prompts->errors(), QStringList());
    const QStringList expected = {
        QStringLiteral("select * from USER_INFO WHERE USR='") + quoted
            + QStringLiteral("' AND PWD='62cc2d8b4bf2d8728120d052163a77df' AND ATYPE='学校管理员' and deptid='") + type
            + QStringLiteral("' and CREATE_USER='1987_qk'"),
        QStringLiteral("select   SELECTEDCOUNT,SX_SELECTEDCOUNT,school_name,region_name,groupid,region_code,school_code,"
                       "PWD,WJ_URL from ")
            + schoolTable + QStringLiteral(" where     prj_id='650e581bf30fa7862979e69f' and  school_code='") + school
            + QStringLiteral("' and isselected>0"),
        studentQuery(studentTable, school, QStringLiteral("' and isselected2=1  and prj_id='"),
                     QStringLiteral("' order by MONITORNAME_art, orderby_art")),
        studentQuery(studentTable, school, QStringLiteral("' and isselected=1  and prj_id='"), QStringLiteral("' order by kh")),
        studentQuery(studentTable, school, QStringLiteral("' and isselected=1  and prj_id='"),
                     QStringLiteral("' order by STDENT_CLASS1")),
    };
    QCOMPARE(peer.sqlTexts(), expected);
    for (const kw::rpc::Call &call : peer.calls()) {
        QCOMPARE(call.function, QStringLiteral("SELECT"));
        QCOMPARE(call.params.count(), 1);
        QCOMPARE(call.params.value(u"sql").kind(), Value::Kind::Text);
    }
}

void tst_Windows::enterSignsIn_data()
{
    QTest::addColumn<bool>("tabToButton");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addRow("Return in the password field") << false << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::addRow("Enter of the keypad in the password field") << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::addRow("Tab to the button, then Return") << true << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::addRow("Tab to the button, then Enter of the keypad") << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void tst_Windows::enterSignsIn()
{
    QFETCH(bool, tabToButton);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Tfrm_login *w = openLogin(QStringLiteral("demo"), QStringLiteral("demo123"));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->edt_pwd->setFocus();
    QWidget *target = w->edt_pwd;
    if (tabToButton) {
        QTest::keyClick(w->edt_pwd, Qt::Key_Tab);
        QCOMPARE(w->focusWidget(), static_cast<QWidget *>(w->AdvSmoothButton1));
        target = w->AdvSmoothButton1;
    }
    QVERIFY(!xsxxform);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY2(xsxxform, qPrintable(m_client.prompts->errors().join(u'\n')));
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QCOMPARE(basedb->school_code, QStringLiteral("65010201"));
}

// The second click of a double click arrives while the first one's account query waits: it is not
// delivered, so one query is sent and one main window opens.
void tst_Windows::doubleClickOnLoginOpensOneMainWindow()
{
    LoopbackPeer &peer = m_client.throughPeer();
    Tfrm_login *w = openLogin(QStringLiteral("demo"), QStringLiteral("demo123"));
    int lateClicks = 0;
    connect(&peer, &LoopbackPeer::received, this, [&](qsizetype index) {
        if (index == 0 && frm_login) {
            ++lateClicks;
            QTest::mouseDClick(frm_login->AdvSmoothButton1, Qt::LeftButton);
        }
    });
    QTest::mouseClick(w->AdvSmoothButton1, Qt::LeftButton);
    QCOMPARE(lateClicks, 1);
    QVERIFY(xsxxform);
    QCOMPARE(m_client.prompts->errors(), QStringList());
    int mainWindows = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<Txsxxform *>(top))
            ++mainWindows;
    QCOMPARE(mainWindows, 1);
    QCOMPARE(peer.sqlTexts().filter(QStringLiteral("USER_INFO")).size(), 1);
    QCOMPARE(peer.calls().size(), 5);
    QCOMPARE(xsxxform->kbmMemSQL1.recordCount(), 300);
}

void tst_Windows::closingDuringAWait_data()
{
    QTest::addColumn<int>("scene");
    QTest::addRow("the login window while its account query waits") << 0;
    // The main window is not on screen before its first load is over: the login window is what the
    // user can close then, and the program ends.
    QTest::addRow("the login window while the main window's first load waits") << 1;
    QTest::addRow("the main window, with an unsaved edit, while a report reloads the lists") << 2;
}

// The service takes the call and never answers; the user closes the window on screen. The close ends
// the program: the wait ends with the client's text, nothing is freed under the waiting command, the
// window closes and the program ends once the command is over, and an unsaved edit still gets its
// question when the end of the run tears the window down.
void tst_Windows::closingDuringAWait()
{
    QFETCH(int, scene);
    LoopbackPeer &peer = m_client.throughPeer();
    QPointer<Tfrm_login> loginWindow = openLogin(QStringLiteral("demo"), QStringLiteral("demo123"));
    qsizetype heldFrom = scene == 0 ? 0 : scene == 1 ? 1 : -1;
    QPointer<QWidget> closing;
    bool shownAfterRequest = false; // the close was not carried out inside the wait
    bool aliveAfterCommand = false; // the window was not freed while the waiting command ran
    QStringList questionsAfterCommand;
    connect(&peer, &LoopbackPeer::received, this, [&](qsizetype index) {
        if (index != heldFrom)
            return;
        closing = scene == 2 ? static_cast<QWidget *>(xsxxform) : loginWindow.data();
        closeBox(closing);
        shownAfterRequest = closing && closing->isVisible();
    });
    const int code = runProgram([&] {
        if (scene == 2) {
            QTest::mouseClick(loginWindow->AdvSmoothButton1, Qt::LeftButton);
            Txsxxform *w = xsxxform;
            if (!w) {
                QCoreApplication::exit(-2);
                return;
            }
            QAbstractItemModel *m = w->DBGrid3->model();
            m->setData(m->index(5, 4), QStringLiteral("G0000000000000000001"));
            m_client.prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::No);
            heldFrom = peer.calls().size();
            peer.holdFrom(heldFrom);
            QTest::mouseClick(w->findChild<QToolButton *>(QStringLiteral("AdvGlowButton3")), Qt::LeftButton);
        } else {
            peer.holdFrom(heldFrom);
            QTest::mouseClick(loginWindow->AdvSmoothButton1, Qt::LeftButton);
        }
        aliveAfterCommand = !closing.isNull();
        questionsAfterCommand = m_client.prompts->questions();
    });
    QCOMPARE(code, 0);
    QVERIFY(shownAfterRequest);
    QVERIFY(aliveAfterCommand);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(loginWindow.isNull());
    if (scene == 0)
        QVERIFY(!xsxxform); // the login never got through
    QVERIFY(!closing || !closing->isVisible());
    // The end of the run, as the program's own: the main window goes now, and its tables ask then.
    delete xsxxform;
    QVERIFY(closing.isNull());
    const QStringList errors = m_client.prompts->errors();
    if (scene == 2) {
        // The report lists the failed reload among its faults; the question comes once the wait is over.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("Error: Application Terminating.")), qPrintable(errors.first()));
        QCOMPARE(questionsAfterCommand, QStringList());
        QVERIFY(!m_client.prompts->dialogs().contains(QStringLiteral("previewWindow")));
        QCOMPARE(m_client.prompts->questions(), QStringList{QStringLiteral("保存数据|数据未保存，保存吗？")});
    } else {
        QCOMPARE(errors, QStringList{QStringLiteral("Error: Application Terminating.")});
        QCOMPARE(m_client.prompts->questions(), QStringList());
    }
    if (scene == 0)
        QVERIFY(basedb->school_code.isEmpty());
    QVERIFY(m_client.prompts->unexpected().isEmpty());
}

// The twelve names the templates reach the window's tables by, bound as the window binds them.
void tst_Windows::reportAliasesOfTheMainWindow()
{
    Txsxxform w;
    const QList<std::pair<QString, kw::data::DataSet *>> expected = {
        {QStringLiteral("xxdataset"), &w.xxxx},  {QStringLiteral("zkz"), &w.kbmMemSQL1},
        {QStringLiteral("jlxsds"), &w.kbmMemSQL1}, {QStringLiteral("zkz26"), &w.xsxx26},
        {QStringLiteral("jzstb"), &w.jzstb},     {QStringLiteral("jcsds"), &w.jcsxx},
        {QStringLiteral("xsmcds"), &w.xsmctb},   {QStringLiteral("jsxxds"), &w.jsxx},
        {QStringLiteral("ywjcsds"), &w.ywjcstb}, {QStringLiteral("sxjcsds"), &w.sxjcstb},
        {QStringLiteral("qxds"), nullptr},       {QStringLiteral("qxxsyds"), nullptr},
    };
    QStringList names;
    for (const auto &[alias, table] : expected) {
        names << alias;
        const kw::data::DataSource *source = w.reportAliases.find(alias);
        QVERIFY2(source, qPrintable(alias));
        QVERIFY2(source->dataSet() == table, qPrintable(alias));
    }
    QStringList published = w.reportAliases.names();
    published.sort();
    names.sort();
    QCOMPARE(published, names);
}

void tst_Windows::refusedSaveTexts_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("answer"); // 0 false, 1 a value of another kind, 2 an exception
    QTest::addColumn<QString>("text");
    QTest::addRow("SUBMIT answered false") << "SUBMIT" << 0 << "保存数据错误失败";
    QTest::addRow("SUBMIT answered with a number") << "SUBMIT" << 1 << "保存数据错误失败:未知错误";
    QTest::addRow("SUBMIT answered with an exception") << "SUBMIT" << 2 << "保存数据错误失败:唯一约束冲突";
    QTest::addRow("RUNSQL answered false") << "RUNSQL" << 0 << "执行远程语句失败";
    QTest::addRow("RUNSQL answered with a number") << "RUNSQL" << 1 << "执行远程语句失败:未知错误";
    QTest::addRow("RUNSQL answered with an exception") << "RUNSQL" << 2 << "执行远程语句失败:唯一约束冲突";
}

// A save the service refuses is never taken for done: the user reads why.
void tst_Windows::refusedSaveTexts()
{
    QFETCH(QString, function);
    QFETCH(int, answer);
    QFETCH(QString, text);
    LoopbackPeer &peer = m_client.throughPeer();
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    peer.answer(function, answer == 0   ? Value::boolean(false)
                          : answer == 1 ? Value::integer(1)
                                        : Value::exception(QStringLiteral("唯一约束冲突")));
    if (function == QLatin1String("SUBMIT")) {
        // The edit in the grid, saved with Yes when the window goes at the end of the run.
        QAbstractItemModel *m = w->DBGrid3->model();
        QVERIFY(m->setData(m->index(5, 4), QStringLiteral("G0000000000000000001")));
        m_client.prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::Yes);
        delete w;
        QCOMPARE(m_client.prompts->questions(), QStringList{QStringLiteral("保存数据|数据未保存，保存吗？")});
    } else {
        kw::ui::runGuarded([w] { w->kbmMemSQL1.runRemoteSql(QStringLiteral("update zxxsxx set BZ=BZ where 1=0")); });
    }
    QCOMPARE(peer.calls().last().function, function);
    QCOMPARE(m_client.prompts->errors(), QStringList{text});
}

void tst_Windows::gridEdits_data()
{
    using Start = GridHand::Start;
    using End = GridHand::End;
    QTest::addColumn<int>("row"); // -1: the row the window opens on
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addRow("double-click the current row, type, Enter") << -1 << int(Start::DoubleClick) << int(End::Enter);
    QTest::addRow("double-click row 2, type, Enter") << 1 << int(Start::DoubleClick) << int(End::Enter);
    QTest::addRow("Ctrl+A before typing") << -1 << int(Start::DoubleClickCtrlA) << int(End::Enter);
    QTest::addRow("F2, type, Enter") << 150 << int(Start::F2) << int(End::Enter);
    QTest::addRow("typing straight into the cell") << -1 << int(Start::TypeStraight) << int(End::Enter);
    QTest::addRow("Tab leaves the cell") << 10 << int(Start::DoubleClick) << int(End::Tab);
    QTest::addRow("Escape drops the text") << -1 << int(Start::DoubleClick) << int(End::Escape);
    QTest::addRow("clicking another row") << -1 << int(Start::DoubleClick) << int(End::ClickOtherRow);
    QTest::addRow("scrolling while editing, then Enter") << 20 << int(Start::TypeStraight) << int(End::ScrollThenEnter);
}

// Types \a text into the STUID cell of \a row and leaves the editor; checks the grid and the cursor agree.
void tst_Windows::typeIntoGrid(Txsxxform &w, int row, GridHand::Start start, const QString &text, GridHand::End end,
                               int otherRow)
{
    GridHand hand(w);
    QVERIFY2(hand.type(row, 4, start, text), "no cell editor opened");
    QCOMPARE(hand.editor()->text(), text);
    hand.finish(end, otherRow);
    if (end != GridHand::End::CloseWindow) {
        QVERIFY(!hand.editor());
        QCOMPARE(w.kbmMemSQL1.state(), kw::data::DataSetState::Browse);
        QCOMPARE(w.kbmMemSQL1.recNo() - 1, w.DBGrid3->currentIndex().row());
    }
}

void tst_Windows::gridEdits()
{
    QFETCH(int, row);
    QFETCH(int, start);
    QFETCH(int, end);
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    TRtcMemDataSetII &t = w->kbmMemSQL1;
    if (row < 0)
        row = t.recNo() - 1;
    QCOMPARE(w->DBGrid3->currentIndex().row(), t.recNo() - 1);
    const QList<QStringList> before = tableTexts(t);
    const int otherRow = row > 100 ? row - 37 : row + 37;
    typeIntoGrid(*w, row, GridHand::Start(start), QStringLiteral("X123"), GridHand::End(end), otherRow);
    if (QTest::currentTestFailed())
        return;

    const bool dropped = GridHand::End(end) == GridHand::End::Escape;
    QList<QStringList> after = before;
    const int stuid = t.fieldByName(QStringLiteral("STUID"))->index();
    if (!dropped)
        after[row][stuid] = QStringLiteral("X123");
    QCOMPARE(tableTexts(t), after); // the typed row holds the typed value, and nothing else changed
    QCOMPARE(w->DBGrid3->model()->index(row, 4).data().toString(), after[row][stuid]);
    switch (GridHand::End(end)) {
    case GridHand::End::ClickOtherRow: QCOMPARE(t.recNo() - 1, otherRow); break;
    case GridHand::End::Tab: QVERIFY(t.recNo() - 1 == row || t.recNo() - 1 == row + 1); break;
    default: QCOMPARE(t.recNo() - 1, row); break;
    }
    QList<ExpectedEdit> expected;
    if (!dropped)
        expected << ExpectedEdit{before[row], QStringLiteral("X123")};
    const Value changes = t.RtcDataM.ExtractChanges();
    const QString mismatch = compareDelta(changes.isNull() ? kw::rpc::Delta() : changes.asDelta(), expected);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(t.checkSanity(), QString());
    QVERIFY(m_client.prompts->errors().isEmpty());
}

void tst_Windows::gridEditIsSavedWhenTheWindowCloses()
{
    // The editor is still open when the window closes: what was typed is saved under the default
    // statement policy, on the row it was typed into.
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    const int row = w->kbmMemSQL1.recNo() - 1;
    const QStringList stuidsBefore = names25(basedb->school_code, QStringLiteral("STUID"));
    m_client.prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::Yes);
    QPointer<Txsxxform> window = w;
    typeIntoGrid(*w, row, GridHand::Start::DoubleClick, QStringLiteral("X123"), GridHand::End::CloseWindow, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed main window goes
    delete window.data();
    QCOMPARE(m_client.prompts->questions(), QStringList{QStringLiteral("保存数据|数据未保存，保存吗？")});
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QStringList expected = stuidsBefore;
    expected[row] = QStringLiteral("X123");
    QCOMPARE(names25(QStringLiteral("65010201"), QStringLiteral("STUID")), expected);
}

void tst_Windows::closingTheMainWindowEndsTheProgram_data()
{
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("text"); // a value no other test types, or the row may hold it and nothing is asked
    QTest::addRow("Enter, then closed; saved") << int(GridHand::End::Enter) << true << "W901";
    QTest::addRow("closed with the editor open; saved") << int(GridHand::End::CloseWindow) << true << "W902";
    QTest::addRow("Enter, then closed; not saved") << int(GridHand::End::Enter) << false << "W903";
    QTest::addRow("closed with the editor open; not saved") << int(GridHand::End::CloseWindow) << false << "W904";
}

// The run as the user lives it: sign in, type into the grid, close the main window with the close box
// and answer the save question. Whichever the answer, the program ends by itself; with Yes the edit is
// on the service first.
void tst_Windows::closingTheMainWindowEndsTheProgram()
{
    QFETCH(int, end);
    QFETCH(bool, save);
    QFETCH(QString, text);
    QPointer<Tfrm_login> loginWindow = openLogin(QStringLiteral("demo"), QStringLiteral("demo123"));
    QPointer<Txsxxform> window;
    QStringList stuidsBefore;
    int row = -1;
    const int code = runProgram([&] {
        QTest::mouseClick(loginWindow->AdvSmoothButton1, Qt::LeftButton);
        window = xsxxform;
        if (!window || !QTest::qWaitForWindowActive(window)) {
            QCoreApplication::exit(-2);
            return;
        }
        row = 299;
        stuidsBefore = names25(basedb->school_code, QStringLiteral("STUID"));
        m_client.prompts->answer(QStringLiteral("数据未保存，保存吗？"), save ? Answer::Yes : Answer::No);
        typeIntoGrid(*window, row, GridHand::Start::DoubleClick, text, GridHand::End(end), 0);
        if (GridHand::End(end) != GridHand::End::CloseWindow)
            closeBox(window);
    }, 20000);
    QCOMPARE(code, 0); // -1: the program still ran with no window left
    QVERIFY(window && !window->isVisible());
    // The end of the run, as the program's own: the windows still there go now.
    delete xsxxform;
    delete frm_login;
    QVERIFY(window.isNull());
    QVERIFY(loginWindow.isNull());
    QCOMPARE(m_client.prompts->questions(), QStringList{QStringLiteral("保存数据|数据未保存，保存吗？")});
    QCOMPARE(m_client.prompts->errors(), QStringList());
    QStringList expected = stuidsBefore;
    if (save)
        expected[row] = text;
    QCOMPARE(names25(QStringLiteral("65010201"), QStringLiteral("STUID")), expected);
    QVERIFY(m_client.prompts->unexpected().isEmpty());
}

void tst_Windows::refusedGridEditKeepsTheEditor()
{
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    TRtcMemDataSetII &t = w->kbmMemSQL1;
    const int row = t.recNo() - 1;
    const QList<QStringList> before = tableTexts(t);
    const QString tooLong(t.fieldByName(QStringLiteral("STUID"))->size() + 1, QLatin1Char('9'));
    GridHand hand(*w);
    // Enter and Tab ask again each time; a click on another row right after a refusal does not repeat
    // the box, but a first refusal by a click shows it once.
    const struct
    {
        GridHand::End end;
        bool fresh; // typed anew before leaving
        int errors; // error boxes so far
    } steps[] = {{GridHand::End::Enter, true, 1}, {GridHand::End::Tab, false, 2},
                 {GridHand::End::ClickOtherRow, false, 2}, {GridHand::End::ClickOtherRow, true, 3}};
    for (const auto &step : steps) {
        if (step.fresh && hand.editor())
            hand.finish(GridHand::End::Escape, row);
        if (!hand.editor())
            QVERIFY(hand.type(row, 4, GridHand::Start::DoubleClick, tooLong));
        hand.finish(step.end, row - 5);
        QVERIFY2(hand.editor(), "the editor closed on a refused value");
        QCOMPARE(hand.editor()->text(), tooLong);
        QCOMPARE(t.recNo() - 1, row);
        QCOMPARE(w->DBGrid3->currentIndex().row(), row);
        QCOMPARE(m_client.prompts->errors().size(), step.errors);
    }
    const QString refusal = QStringLiteral("“学籍号”最多 %1 个字符，输入的有 %2 个。").arg(tooLong.size() - 1).arg(tooLong.size());
    QCOMPARE(m_client.prompts->errors(), QStringList(3, refusal));
    // Escape drops it; nothing was recorded, and the row is as it was.
    hand.finish(GridHand::End::Escape, row);
    QVERIFY(!hand.editor());
    QCOMPARE(tableTexts(t), before);
    QVERIFY(t.RtcDataM.ExtractChanges().isNull());
    // Corrected, the same editor's value is taken.
    QVERIFY(hand.type(row, 4, GridHand::Start::DoubleClick, tooLong));
    hand.finish(GridHand::End::Enter, row);
    QTest::keyClick(hand.editor(), Qt::Key_Backspace);
    hand.finish(GridHand::End::Enter, row);
    QVERIFY(!hand.editor());
    const QString mismatch = compareDelta(t.RtcDataM.ExtractChanges().asDelta(), {{before[row], tooLong.chopped(1)}});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void tst_Windows::randomGridEdits()
{
    // A seeded run of the ways a person edits, leaves and moves in the grid, against a model of what
    // was typed: the table and the change record must say exactly the same.
    const quint32 seed = 20261213;
    QRandomGenerator random(seed);
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    TRtcMemDataSetII &t = w->kbmMemSQL1;
    const int stuid = t.fieldByName(QStringLiteral("STUID"))->index();
    const int maxLength = t.fieldByName(QStringLiteral("STUID"))->size();
    QList<QStringList> model = tableTexts(t);
    QList<ExpectedEdit> expected;
    GridHand hand(*w);
    QStringList log;
    for (int step = 0; step < 40; ++step) {
        const int row = int(random.bounded(model.size()));
        const auto start = GridHand::Start(random.bounded(4));
        const auto end = GridHand::End(random.bounded(5)); // every way but closing the window
        const int otherRow = int(random.bounded(model.size()));
        const bool tooLong = random.bounded(8) == 0;
        const QString text = tooLong ? QString(maxLength + 3, QLatin1Char('7')) : QStringLiteral("R%1-%2").arg(step).arg(row);
        log << QStringLiteral("step %1: row %2 start %3 end %4 other %5 %6")
                   .arg(step).arg(row).arg(int(start)).arg(int(end)).arg(otherRow).arg(text);
        QVERIFY2(hand.type(row, 4, start, text), qPrintable(log.join(u'\n')));
        hand.finish(end, otherRow);
        if (tooLong && end != GridHand::End::Escape) {
            QVERIFY2(hand.editor(), qPrintable(log.join(u'\n')));
            hand.finish(GridHand::End::Escape, row);
        } else if (end != GridHand::End::Escape) {
            expected << ExpectedEdit{model[row], text};
            model[row][stuid] = text;
        }
        QVERIFY2(!hand.editor(), qPrintable(log.join(u'\n')));
        QVERIFY2(t.recNo() - 1 == w->DBGrid3->currentIndex().row(), qPrintable(log.join(u'\n')));
        QCOMPARE(t.checkSanity(), QString());
    }
    QCOMPARE(tableTexts(t), model);
    const QString mismatch = compareDelta(t.RtcDataM.ExtractChanges().asDelta(), expected);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch + u'\n' + log.join(u'\n')));
}

// The demo school reads as a real school's papers would: the teachers' letter prints a questionnaire
// password (not a sign-in digest), and day-26 rooms are filled seat 1, 2, 3 … as day-25 rooms are.
void tst_Windows::demoSchoolAsARealOne()
{
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    const QString password = w->xxxx.fieldByName(QStringLiteral("PWD"))->asString();
    QVERIFY2(!QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(password).hasMatch(), qPrintable(password));
    QCOMPARE(password.size(), 8);
    for (TRtcMemDataSetII *day : {&w->kbmMemSQL1, &w->xsxx26}) {
        const bool day26 = day == &w->xsxx26;
        const QString roomField = day26 ? QStringLiteral("MONITORNAME_art") : QStringLiteral("MONITORNAME");
        const QString seatField = day26 ? QStringLiteral("orderby_art") : QStringLiteral("EXAMROOMSEATNUM");
        QMap<QString, QList<int>> seats;
        for (int r = 0; r < day->recordCount(); ++r) {
            day->readRow(r, [&] {
                seats[day->fieldByName(roomField)->asString()] << day->fieldByName(seatField)->asString().toInt();
            });
        }
        QVERIFY(seats.size() > 1);
        for (auto it = seats.begin(); it != seats.end(); ++it) {
            QList<int> inRoom = it.value();
            std::sort(inRoom.begin(), inRoom.end());
            QVERIFY2(inRoom.size() <= 30, qPrintable(it.key()));
            for (int i = 0; i < inRoom.size(); ++i)
                QVERIFY2(inRoom[i] == i + 1, qPrintable(QStringLiteral("%1 seat %2").arg(it.key()).arg(inRoom[i])));
        }
    }
}

// A load that fails never reports its end: the status bar's progress bar must not keep its last value.
void tst_Windows::failedLoadResetsTheProgressBar()
{
    LoopbackPeer &peer = m_client.throughPeer();
    // The login and the school's record go through; the first pupil list is refused.
    connect(&peer, &LoopbackPeer::received, &peer, [&peer](qsizetype index) {
        if (index == 2)
            peer.answer(QStringLiteral("SELECT"), Value::exception(QStringLiteral("数据库连接中断")));
    });
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    QCOMPARE(peer.calls().size(), 3);
    QCOMPARE(m_client.prompts->errors().size(), 1);
    QVERIFY2(m_client.prompts->errors().first().contains(QStringLiteral("数据库连接中断")),
             qPrintable(m_client.prompts->errors().first()));
    auto *bar = w->StatusBar1->findChild<QProgressBar *>();
    QVERIFY(bar);
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->value(), bar->minimum() - 1);
}

QTEST_MAIN(tst_Windows)
#include "tst_windows.moc"
