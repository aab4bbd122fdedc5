#include "ufrm_login.h"
#include "xsxx.h"

#include "ClientModule.h"
#include "HttpClient.h"
#include "LabeledEdit.h"
#include "SmoothWidgets.h"
#include "ScriptedPrompts.h"
#include "ClientFixture.h"
#include "ubasedb.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using kw::sys::Answer;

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
    void cascadeStartedDuringALoadRunsAfterIt();

private:
    Txsxxform *login(const QString &account, const QString &password, int radioIndex = 1);
    QStringList names25(const QString &schoolCode);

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

Txsxxform *tst_Windows::login(const QString &account, const QString &password, int radioIndex)
{
    frm_login = new Tfrm_login;
    frm_login->show();
    frm_login->edt_usr->setText(account);
    frm_login->edt_pwd->setText(password);
    frm_login->RadioGroup1->findChildren<QRadioButton *>().at(radioIndex)->setChecked(true);
    QTest::mouseClick(frm_login->AdvSmoothButton1, Qt::LeftButton);
    return xsxxform;
}

// The day-25 names as the database holds them, read past the statement policy with the
// administrator's token (the client's own session may run only the client's own statements).
QStringList tst_Windows::names25(const QString &schoolCode)
{
    kw::rpc::HttpClient http;
    http.setServerUrl(m_client.service.baseUrl());
    kw::rpc::ClientModule admin;
    admin.setClient(&http);
    admin.setAdminToken(kw::test::ClientFixture::kAdminToken);
    TRtcMemDataSetII t;
    t.setRtcCl(&admin);
    t.setSql(QStringLiteral("select NAME from zxxsxx where GROUPID='%1' and isselected=1 order by kh").arg(schoolCode));
    t.Opentb();
    QStringList names;
    for (t.first(); !t.eof(); t.next())
        names << t.fieldByName(QStringLiteral("NAME"))->asString();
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

void tst_Windows::cascadeStartedDuringALoadRunsAfterIt()
{
    Txsxxform *w = login(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(w);
    // A cursor move of the school table while the day-26 list loads (as a report walking the
    // school alias would make): it must not re-open tables mid-load, and its run comes after.
    int runs = 0;
    bool moved = false;
    const TOnmsg shown = w->xsxx26.onmsg();
    w->xsxx26.setOnmsg([&](const QString &msg, int type, int position) {
        shown(msg, type, position);
        if (type == 1)
            ++runs;
        if (!moved && msg == QStringLiteral("处理数据...")) {
            moved = true;
            QVERIFY(w->cascadeRunning());
            w->xxxx.first();
        }
    });
    w->xxxx.first();
    QVERIFY(moved);
    QCOMPARE(runs, 2);
    QVERIFY(!w->cascadeRunning());
    QCOMPARE(w->kbmMemSQL1.recordCount(), 300);
    for (TRtcMemDataSetII *t : {&w->xxxx, &w->kbmMemSQL1, &w->xsxx26, &w->jzstb})
        QCOMPARE(t->checkSanity(), QString());
}

QTEST_MAIN(tst_Windows)
#include "tst_windows.moc"
