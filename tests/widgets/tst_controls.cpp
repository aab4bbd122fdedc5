#include "CommandGuard.h"
#include "DataError.h"
#include "LabeledEdit.h"
#include "Ribbon.h"
#include "ScriptedPrompts.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>

class tst_Controls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void guardShowsEveryFailure();
    void labelFollowsItsEdit();
    void ribbonHoldsNamedButtons();
};

void tst_Controls::guardShowsEveryFailure()
{
    kw::sys::ScriptedPrompts prompts;
    QVERIFY(kw::ui::runGuarded([] {}));
    QVERIFY(!kw::ui::runGuarded([] { throw kw::Error(QStringLiteral("错误的账号或密码！")); }));
    QVERIFY(!kw::ui::runGuarded([] {
        throw kw::data::DataError(kw::data::DataError::Kind::FieldNotFound, QStringLiteral("Field 'X' not found"));
    }));
    QVERIFY(!kw::ui::runGuarded([] { throw std::runtime_error("disk full"); }));
    QVERIFY(!kw::ui::runGuarded([] { throw 42; }));
    QCOMPARE(prompts.errors().size(), 4);
    QCOMPARE(prompts.errors().at(0), QStringLiteral("错误的账号或密码！"));
    QCOMPARE(prompts.errors().at(1), QStringLiteral("Field 'X' not found"));
    QCOMPARE(prompts.errors().at(2), QStringLiteral("disk full"));

    // A guarded click: the exception never reaches the event loop.
    QPushButton button;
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
    QVERIFY2(l.right() < 96 && l.left() >= 0, qPrintable(QStringLiteral("label at %1..%2").arg(l.left()).arg(l.right())));
    QVERIFY(qAbs(l.center().y() - edit->geometry().center().y()) <= 1);
    QCOMPARE(edit->label()->buddy(), edit);
    edit->hide();
    QVERIFY(!edit->label()->isVisible());
}

void tst_Controls::ribbonHoldsNamedButtons()
{
    kw::ui::Ribbon ribbon;
    kw::ui::RibbonPage *page = ribbon.addPage(QStringLiteral("AdvToolBarPager13"), QStringLiteral("考务打印"));
    auto *menu = new QMenu(&ribbon);
    menu->addAction(QStringLiteral("25日准考证"));
    page->addToolBar(QStringLiteral("AdvToolBar2"), QStringLiteral("报表设计"))
        ->addMenuButton(QStringLiteral("AdvGlowMenuButton1"), QStringLiteral("报表设计"), menu);
    kw::ui::RibbonToolBar *print = page->addToolBar(QStringLiteral("AdvToolBar4"), QStringLiteral("学校为单位打印"));
    print->addLargeButton(QStringLiteral("AdvGlowButton9"), QStringLiteral("25日准考证（2份）"));
    QCOMPARE(ribbon.tabText(0), QStringLiteral("考务打印"));
    QCOMPARE(print->caption(), QStringLiteral("学校为单位打印"));
    auto *b = ribbon.findChild<QToolButton *>(QStringLiteral("AdvGlowButton9"));
    QVERIFY(b);
    QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    auto *m = ribbon.findChild<QToolButton *>(QStringLiteral("AdvGlowMenuButton1"));
    QVERIFY(m && m->menu() == menu);
}

QTEST_MAIN(tst_Controls)
#include "tst_controls.moc"
