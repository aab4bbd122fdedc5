/*
 * Qt Test cases for the client's widget helpers: the guard that turns anything thrown into an
 * error prompt, the labelled line edit whose label sits to its left, the ribbon built from named
 * pages, bars and buttons, and the choice and installation of Qt's own Chinese translations. The
 * guard cases run against a ScriptedPrompts object and read back from it what was reported. The
 * last case uses the real QtPrompts and answers its modal box from a zero-delay timer.
 */
#include "CommandGuard.h"
#include "DataError.h"
#include "LabeledEdit.h"
#include "QtPrompts.h"
#include "QtTranslations.h"
#include "Ribbon.h"
#include "ScriptedPrompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QTest>

class tst_Controls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void guardShowsEveryFailure();
    void labelFollowsItsEdit();
    void ribbonHoldsNamedButtons();
    void qtTextLocale_data();
    void qtTextLocale();
    void qtDialogsSpeakChinese();
    void questionButtonsAreTheOnesNamed_data();
    void questionButtonsAreTheOnesNamed();
};

void tst_Controls::guardShowsEveryFailure()
{
    // Created before the guarded calls; the test expects every error the guard reports to be
    // collected here and read back through errors().
    kw::sys::ScriptedPrompts prompts;
    // runGuarded returns true when the callable finishes and false when it throws, whatever type
    // is thrown.
    QVERIFY(kw::ui::runGuarded([] {}));
    QVERIFY(!kw::ui::runGuarded([] { throw kw::Error(QStringLiteral("错误的账号或密码！")); }));
    QVERIFY(!kw::ui::runGuarded([] {
        throw kw::data::DataError(kw::data::DataError::Kind::FieldNotFound, QStringLiteral("Field 'X' not found"));
    }));
    QVERIFY(!kw::ui::runGuarded([] { throw std::runtime_error("disk full"); }));
    // A thrown int, which is no exception class, still counts as a failure and still adds an
    // entry, which makes the count four.
    QVERIFY(!kw::ui::runGuarded([] { throw 42; }));
    // Four failures above give one entry each; for the exception types, the entry is their message
    // text.
    QCOMPARE(prompts.errors().size(), 4);
    QCOMPARE(prompts.errors().at(0), QStringLiteral("错误的账号或密码！"));
    QCOMPARE(prompts.errors().at(1), QStringLiteral("Field 'X' not found"));
    QCOMPARE(prompts.errors().at(2), QStringLiteral("disk full"));

    // A guarded click: the exception never reaches the event loop.
    QPushButton button;
    // connectGuarded wraps the slot in the same way, so click() returns normally and the message
    // becomes the newest entry in the list.
    kw::ui::connectGuarded(&button, &QPushButton::clicked, [] { throw kw::Error(QStringLiteral("boom")); });
    button.click();
    QCOMPARE(prompts.errors().last(), QStringLiteral("boom"));
}

void tst_Controls::labelFollowsItsEdit()
{
    QWidget form;
    form.resize(353, 239);
    auto *edit = new kw::ui::LabeledEdit(QStringLiteral("账号："), &form);
    edit->setGeometry(96, 72, 185, 21);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect l = edit->label()->geometry();
    // The label must lie wholly left of the edit's x of 96 and still inside the form, so it sits
    // beside the edit and not above it.
    QVERIFY2(l.right() < 96 && l.left() >= 0, qPrintable(QStringLiteral("label at %1..%2").arg(l.left()).arg(l.right())));
    // The vertical centres of label and edit may differ by at most one pixel.
    QVERIFY(qAbs(l.center().y() - edit->geometry().center().y()) <= 1);
    QCOMPARE(edit->label()->buddy(), edit);
    // Hiding the edit must also hide its label, so the pair shows and hides together.
    edit->hide();
    QVERIFY(!edit->label()->isVisible());
}

void tst_Controls::ribbonHoldsNamedButtons()
{
    kw::ui::Ribbon ribbon;
    // The first argument becomes the object name and the second the visible tab caption; the
    // buttons are found by their object names below.
    kw::ui::RibbonPage *page = ribbon.addPage(QStringLiteral("AdvToolBarPager13"), QStringLiteral("考务打印"));
    auto *menu = new QMenu(&ribbon);
    menu->addAction(QStringLiteral("25日准考证"));
    page->addToolBar(QStringLiteral("AdvToolBar2"), QStringLiteral("报表设计"))
        ->addMenuButton(QStringLiteral("AdvGlowMenuButton1"), QStringLiteral("报表设计"), menu);
    kw::ui::RibbonToolBar *print = page->addToolBar(QStringLiteral("AdvToolBar4"), QStringLiteral("学校为单位打印"));
    print->addLargeButton(QStringLiteral("AdvGlowButton9"), QStringLiteral("25日准考证（2份）"));
    QCOMPARE(ribbon.tabText(0), QStringLiteral("考务打印"));
    QCOMPARE(print->caption(), QStringLiteral("学校为单位打印"));
    // findChild searches recursively from the ribbon, so the button is found however deeply the
    // page and bar nest it.
    auto *b = ribbon.findChild<QToolButton *>(QStringLiteral("AdvGlowButton9"));
    QVERIFY(b);
    // A large button is expected to draw its text under its icon.
    QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    auto *m = ribbon.findChild<QToolButton *>(QStringLiteral("AdvGlowMenuButton1"));
    QVERIFY(m && m->menu() == menu);
}

void tst_Controls::qtTextLocale_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("shown");
    // qtTextLocale maps the system locale to the locale whose Qt texts are shown: Chinese systems
    // keep their own variant, and any other system, the C locale included, falls back to zh_CN.
    QTest::addRow("a Chinese system") << QLocale(QLocale::Chinese, QLocale::China) << "zh_CN";
    QTest::addRow("traditional Chinese stays") << QLocale(QLocale::Chinese, QLocale::Taiwan) << "zh_TW";
    QTest::addRow("an English system gets the client's Chinese") << QLocale(QLocale::English, QLocale::UnitedStates) << "zh_CN";
    QTest::addRow("the C locale too") << QLocale::c() << "zh_CN";
}

void tst_Controls::qtTextLocale()
{
    QFETCH(QLocale, system);
    QFETCH(QString, shown);
    QCOMPARE(kw::ui::qtTextLocale(system).name(), shown);
}

// With Qt's own translations loaded as start-up loads them, the texts Qt draws itself are Chinese.
void tst_Controls::qtDialogsSpeakChinese()
{
    // installQtTranslations returns false when Qt's Chinese translations cannot be loaded, so the
    // test fails here with that message rather than later on a button text.
    QVERIFY2(kw::ui::installQtTranslations(*qApp), "Qt's Chinese translations are not installed");
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
    QFileDialog files;
    // The widget-based dialog is forced so that its QLabel children exist and can be read.
    files.setOption(QFileDialog::DontUseNativeDialog);
    QStringList labels;
    for (const QLabel *l : files.findChildren<QLabel *>())
        labels << l->text();
    // Either of two wordings is accepted for the folder label; on failure the joined list of all
    // label texts is printed.
    QVERIFY2(labels.contains(QStringLiteral("查看:")) || labels.contains(QStringLiteral("查找范围：")), qPrintable(labels.join(u'|')));
    QVERIFY2(!labels.contains(QStringLiteral("Look in:")), qPrintable(labels.join(u'|')));
}

void tst_Controls::questionButtonsAreTheOnesNamed_data()
{
    QTest::addColumn<bool>("withCancel");
    QTest::addColumn<QStringList>("buttons");
    QTest::addRow("yes or no") << false << QStringList{"是(&Y)", "否(&N)"};
    QTest::addRow("yes, no or cancel, as the designer's close question names them")
        << true << QStringList{"是(&Y)", "否(&N)", "取消"};
}

// The boxes of the running client, looked at while they are open: their buttons read as the questions
// name them (是/否/取消), translations or not.
void tst_Controls::questionButtonsAreTheOnesNamed()
{
    QFETCH(bool, withCancel);
    QFETCH(QStringList, buttons);
    kw::ui::QtPrompts prompts;
    QStringList shown;
    // The zero-delay timer fires only once an event loop runs, which happens inside the modal
    // question below; by then the box is the active modal widget.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Buttons are read in the fixed order Yes, No, Cancel, and absent ones are skipped, so the
        // list matches only when exactly the named buttons are present, in that order.
        for (const QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
            if (QAbstractButton *button = box->button(b))
                shown << button->text();
        }
        // Clicking No closes the box and makes the question return Answer::No, which both rows
        // expect.
        box->button(QMessageBox::No)->click();
    });
    const kw::sys::Answer answer = withCancel ? prompts.questionWithCancel(QStringLiteral("报表设计"), QStringLiteral("？"))
                                              : prompts.question(QStringLiteral("报表设计"), QStringLiteral("？"));
    QCOMPARE(answer, kw::sys::Answer::No);
    QCOMPARE(shown, buttons);
}

QTEST_MAIN(tst_Controls)
#include "tst_controls.moc"
