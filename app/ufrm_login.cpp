#include "ufrm_login.h"

#include "CommandGuard.h"
#include "UiFont.h"
#include "LabeledEdit.h"
#include "SmoothWidgets.h"
#include "SqlText.h"
#include "ubasedb.h"
#include "xsxx.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QGridLayout>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>

Tfrm_login *frm_login = nullptr;

Tfrm_login::Tfrm_login(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_login"));
    usertb.setName(QStringLiteral("usertb"));
    usertb.setRtcCl(basedb ? basedb->RtcCl : nullptr);
    buildUi();
    usertb.setOnmsg([this](const QString &msg, int msgtype, int propostion) {
        m_progress->setVisible(msgtype == 1 || propostion < 100);
        m_progress->setValue(propostion);
        m_progress->setToolTip(msg);
    });
}

Tfrm_login::~Tfrm_login()
{
    if (frm_login == this)
        frm_login = nullptr;
}

void Tfrm_login::buildUi()
{
    setWindowTitle(QStringLiteral("登     录"));
    setFixedSize(353, 239);
    setFont(kw::ui::uiFont(11));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    AdvSmoothLabel1 = new kw::ui::SmoothLabel(QStringLiteral("考务打印系统"), this);
    AdvSmoothLabel1->setObjectName(QStringLiteral("AdvSmoothLabel1"));
    AdvSmoothLabel1->setFont(kw::ui::uiFont(17, true));
    AdvSmoothLabel1->setShadow(QStringLiteral("考务打印系统"), kw::ui::uiFont(22));
    AdvSmoothLabel1->setTopMargin(10);
    AdvSmoothLabel1->setGeometry(0, 0, 353, 41);

    edt_usr = new kw::ui::LabeledEdit(QStringLiteral("账号："), this);
    edt_usr->setObjectName(QStringLiteral("edt_usr"));
    edt_usr->setGeometry(96, 72, 185, 21);

    edt_pwd = new kw::ui::LabeledEdit(QStringLiteral("密码："), this);
    edt_pwd->setObjectName(QStringLiteral("edt_pwd"));
    edt_pwd->setGeometry(96, 120, 185, 21);
    edt_pwd->setEchoMode(QLineEdit::Password);

    RadioGroup1 = new QGroupBox(this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setGeometry(96, 147, 169, 38);
    auto *grid = new QGridLayout(RadioGroup1);
    m_types = new QButtonGroup(RadioGroup1);
    const QString items[] = {QStringLiteral("小学"), QStringLiteral("中学")};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(items[i], RadioGroup1);
        m_types->addButton(b, i);
        grid->addWidget(b, 0, i);
    }
    m_types->button(1)->setChecked(true);
    RadioGroup1->hide(); // the deployment serves one school type; the user never changes it

    AdvSmoothButton1 = new kw::ui::SmoothButton(QStringLiteral("登   录"), QColor(135, 206, 235), 6, this);
    AdvSmoothButton1->setObjectName(QStringLiteral("AdvSmoothButton1"));
    AdvSmoothButton1->setGeometry(120, 204, 120, 27);
    kw::ui::connectGuarded(AdvSmoothButton1, &QPushButton::clicked, [this] { AdvSmoothButton1Click(); });
    // Enter signs in, as in every login form: from the password field, and on the button when it
    // has the focus.
    AdvSmoothButton1->setAutoDefault(true);
    connect(edt_pwd, &QLineEdit::returnPressed, AdvSmoothButton1, &QAbstractButton::click);

    m_progress = new QProgressBar(this);
    m_progress->setGeometry(10, 234, 333, 4);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->hide();

    setTabOrder(edt_usr, edt_pwd);
    setTabOrder(edt_pwd, AdvSmoothButton1);
    edt_usr->setFocus();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

int Tfrm_login::radioIndex() const
{
    return m_types->checkedId();
}

void Tfrm_login::AdvSmoothButton1Click()
{
    usertb.close();
    const QString account = edt_usr->text();
    const QString digest = basedb->md5str(edt_pwd->text());
    const QString schoolType = QString::number(radioIndex() + 1);
    // The account is pasted between quotes as typed, with its apostrophes doubled so that it can
    // never end the quoted text.
    usertb.setSql(QStringLiteral("select * from USER_INFO WHERE USR='") + remote::sqlValue(account)
                  + QStringLiteral("' AND PWD='") + digest + QStringLiteral("' AND ATYPE='学校管理员' and deptid='")
                  + schoolType + QStringLiteral("' and CREATE_USER='1987_qk'"));
    usertb.Opentb();
    if (usertb.recordCount() != 1)
        throw kw::Error(QStringLiteral("错误的账号或密码！"));
    basedb->school_code = usertb.fieldByName(QStringLiteral("user_id"))->asString();
    basedb->school_name = usertb.fieldByName(QStringLiteral("name"))->asString();
    basedb->schooltype = usertb.fieldByName(QStringLiteral("DEPTID"))->asString();

    // The main window takes over: closing it now ends the program. It is not freed when it closes but
    // once the run is over: its tables may still ask whether to save and send the save, and a wait
    // started while the end of the run is already queued would swallow that end.
    auto *main = new Txsxxform;
    xsxxform = main;
    main->show();
    hide();
    // Released once this click has been handled, never while its handler is still running.
    deleteLater();
}
