#include "xsxx.h"

#include "CommandGuard.h"
#include "UiFont.h"
#include "DataGrid.h"
#include "DataSetModel.h"
#include "DesignCommand.h"
#include "Error.h"
#include "PrintCommand.h"
#include "Ribbon.h"
#include "SchoolQueries.h"
#include "Prompts.h"
#include "ubasedb.h"

#include <QGuiApplication>

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

QString schooltbname;
QString studenttbname;
Txsxxform *xsxxform = nullptr;

namespace {

using kw::data::DataSetEvent;

const QString kProjectId = QString::fromLatin1(kw::queries::kProjectId);


} // namespace

Txsxxform::Txsxxform(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("xsxxform"));
    setupTables();
    setupReportAliases();
    buildUi();
    FormCreate();
}

Txsxxform::~Txsxxform()
{
    // The grid lets go of its source before the tables and sources go.
    m_gridModel->setDataSource(nullptr);
    FormDestroy();
    if (xsxxform == this)
        xsxxform = nullptr;
}

void Txsxxform::setupTables()
{
    const std::pair<TRtcMemDataSetII *, const char *> tables[] = {
        {&xxxx, "xxxx"},   {&kbmMemSQL1, "kbmMemSQL1"}, {&xsxx26, "xsxx26"},   {&jzstb, "jzstb"},
        {&xsxx, "xsxx"},   {&jcsxx, "jcsxx"},           {&jsxx, "jsxx"},       {&xsmctb, "xsmctb"},
        {&ywjcstb, "ywjcstb"}, {&sxjcstb, "sxjcstb"},
    };
    for (const auto &[table, name] : tables) {
        table->setName(QString::fromLatin1(name));
        table->setRtcCl(basedb ? basedb->RtcCl : nullptr);
        table->setOnmsg([this](const QString &msg, int type, int position) { showProgress(msg, type, position); });
    }
    // Names shown while a table loads, so the status bar says what is coming.
    xxxx.setTbcname(tr("学校信息"));
    kbmMemSQL1.setTbcname(tr("25日学生"));
    xsxx26.setTbcname(tr("26日学生"));
    jzstb.setTbcname(tr("按班级学生"));
    xxds.setDataSet(&xxxx);
    xsds.setDataSet(&kbmMemSQL1);
    jcsds.setDataSet(&jcsxx);
    jsxxds.setDataSet(&jsxx);
}

void Txsxxform::setupReportAliases()
{
    frxDBtxm.setDataSet(&kbmMemSQL1);
    frxDBjlxs.setDataSet(&kbmMemSQL1);
    frxDBDataset1.setDataSet(&xsxx26);
    frxDBDataset2.setDataSet(&jzstb);
    frxdbxsmc.setDataSet(&xsmctb);
    frxDBywjcs.setDataSet(&ywjcstb);
    frxDBsxjcs.setDataSet(&sxjcstb);
    // The names templates use; qxds and qxxsyds are published though bound to no table, so a
    // template listing them is told that their dataset is not connected.
    const std::pair<const char *, kw::data::DataSource *> aliases[] = {
        {"xxdataset", &xxds},     {"zkz", &frxDBtxm},          {"jlxsds", &frxDBjlxs},
        {"zkz26", &frxDBDataset1}, {"jzstb", &frxDBDataset2},  {"jcsds", &jcsds},
        {"xsmcds", &frxdbxsmc},   {"jsxxds", &jsxxds},        {"ywjcsds", &frxDBywjcs},
        {"sxjcsds", &frxDBsxjcs}, {"qxds", &qxds},            {"qxxsyds", &qxxsyds},
    };
    for (const auto &[alias, source] : aliases)
        reportAliases.add(QString::fromLatin1(alias), source);
}

void Txsxxform::buildUi()
{
    setWindowTitle(tr("学生"));
    setFont(kw::ui::uiFont(11));
    resize(955, 588);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The ribbon: one page of two tool bars.
    AdvToolBarPager1 = new kw::ui::Ribbon(this);
    AdvToolBarPager1->setObjectName(QStringLiteral("AdvToolBarPager1"));
    AdvToolBarPager1->setFixedHeight(149);
    kw::ui::RibbonPage *page = AdvToolBarPager1->addPage(QStringLiteral("AdvToolBarPager13"), tr("考务打印"));

    AdvPopupMenu1 = new QMenu(this);
    AdvPopupMenu1->setObjectName(QStringLiteral("AdvPopupMenu1"));
    const struct
    {
        const char *name;
        const char *caption;
        bool enabled;
    } entries[] = {
        {"N1", "学生名册小信封", false}, {"N7", "检录名册小信封", false}, {"N2", "25日准考证", true},
        {"N262", "26日准考证", true},   {"N261", "26日学生抽样名册", true}, {"N3", "学生抽样名册", true},
        {"N9", "告教师书", true},       {"N8", "给家长的一封信", true},    {"N4", nullptr, false},
        {"N5", "监测室学生名册设计", false}, {"N6", "条形码设计", false},  {"N10", "光盘中信封", false},
    };
    for (const auto &e : entries) {
        QAction *a = e.caption ? AdvPopupMenu1->addAction(tr(e.caption)) : AdvPopupMenu1->addSeparator();
        a->setObjectName(QString::fromLatin1(e.name));
        if (e.caption) {
            a->setEnabled(e.enabled);
            connect(a, &QAction::triggered, this, [this, name = a->objectName()] { Q_EMIT designRequested(name); });
        }
    }
    const std::pair<const char *, void (Txsxxform::*)()> designHandlers[] = {
        {"N2", &Txsxxform::N2Click}, {"N262", &Txsxxform::N262Click}, {"N261", &Txsxxform::N261Click},
        {"N3", &Txsxxform::N3Click}, {"N9", &Txsxxform::N9Click},     {"N8", &Txsxxform::N8Click},
    };
    connect(this, &Txsxxform::designRequested, this, [this, designHandlers](const QString &item) {
        for (const auto &[name, handler] : designHandlers)
            if (item == QLatin1String(name))
                kw::ui::runGuarded([this, handler] { (this->*handler)(); });
    });
    page->addToolBar(QStringLiteral("AdvToolBar2"), tr("报表设计"))
        ->addMenuButton(QStringLiteral("AdvGlowMenuButton1"), tr("报表设计"), AdvPopupMenu1);

    kw::ui::RibbonToolBar *print = page->addToolBar(QStringLiteral("AdvToolBar4"), tr("学校为单位打印"));
    const std::pair<const char *, const char *> buttons[] = {
        {"AdvGlowButton9", "25日准考证（2份）"},        {"AdvGlowButton5", "26日准考证（3份）"},
        {"AdvGlowButton4", "25日考场学生信息表（3份）"}, {"AdvGlowButton1", "26日考场学生信息表（3份）"},
        {"AdvGlowButton2", "告家长书"},                  {"AdvGlowButton3", "告教师书"},
    };
    for (const auto &[name, caption] : buttons) {
        QToolButton *b = print->addLargeButton(QString::fromLatin1(name), tr(caption));
        connect(b, &QToolButton::clicked, this, [this, n = b->objectName()] { Q_EMIT printRequested(n); });
    }
    const std::pair<const char *, void (Txsxxform::*)()> handlers[] = {
        {"AdvGlowButton9", &Txsxxform::AdvGlowButton9Click}, {"AdvGlowButton5", &Txsxxform::AdvGlowButton5Click},
        {"AdvGlowButton4", &Txsxxform::AdvGlowButton4Click}, {"AdvGlowButton1", &Txsxxform::AdvGlowButton1Click},
        {"AdvGlowButton2", &Txsxxform::AdvGlowButton2Click}, {"AdvGlowButton3", &Txsxxform::AdvGlowButton3Click},
    };
    connect(this, &Txsxxform::printRequested, this, [this, handlers](const QString &button) {
        for (const auto &[name, handler] : handlers)
            if (button == QLatin1String(name))
                kw::ui::runGuarded([this, handler] { (this->*handler)(); });
    });
    layout->addWidget(AdvToolBarPager1);

    // The header panel with its two red lines.
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel3"));
    panel->setFixedHeight(120);
    Label1 = new QLabel(panel);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(20, 6);
    Label1->setFont(kw::ui::uiFont(30));
    Label2 = new QLabel(panel);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(190, 69);
    Label2->setFont(kw::ui::uiFont(24));
    for (QLabel *l : {Label1, Label2}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        l->setPalette(p);
    }
    layout->addWidget(panel);

    // The page control with the student grid.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    auto *tab = new QWidget(PageControl1);
    tab->setObjectName(QStringLiteral("学生信息表"));
    auto *tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    // A data-aware grid: its current row is the table's cursor, and what is typed is written there.
    auto *grid = new kw::ui::DataGrid(tab);
    DBGrid3 = grid;
    DBGrid3->setObjectName(QStringLiteral("DBGrid3"));
    m_gridModel = grid->dataModel();
    m_gridModel->setColumns({
        {QStringLiteral("groupid"), tr("学校代码"), Qt::AlignCenter, 0, true, true},
        {QStringLiteral("STDENT_CLASS1"), tr("所在班级"), Qt::AlignCenter, 0, true, true},
        {QStringLiteral("name"), tr("姓名"), Qt::AlignCenter, 102, true, true},
        {QStringLiteral("KH"), tr("准考证号"), Qt::AlignCenter, 100, true, true},
        {QStringLiteral("STUID"), tr("学籍号"), Qt::AlignCenter, 125, false, true},
        {QStringLiteral("EXAMROOMSEATNUM"), tr("考场座位号"), Qt::AlignLeft, 0, false, false},
        {QStringLiteral("EXAMROOMNUM"), tr("考场号"), Qt::AlignLeft, 0, false, false},
    });
    m_gridModel->setDataSource(&xsds);
    tabLayout->addWidget(DBGrid3);
    PageControl1->addTab(tab, tr("学生信息表"));
    layout->addWidget(PageControl1, 1);

    // The status bar: one text panel, and a progress bar while a table loads.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(15);
    m_statusText = new QLabel(StatusBar1);
    StatusBar1->addWidget(m_statusText, 1);
    m_progress = new QProgressBar(StatusBar1);
    m_progress->setRange(0, 100);
    m_progress->setMaximumHeight(13);
    m_progress->setFixedWidth(260);
    m_progress->setTextVisible(true);
    m_progress->hide();
    StatusBar1->addPermanentWidget(m_progress);
    layout->addWidget(StatusBar1);

    // Centred on the desktop the first time it is shown.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void Txsxxform::showProgress(const QString &msg, int msgtype, int propostion)
{
    if (msgtype == 1 || propostion < 100) {
        m_progress->setFormat(msg + QStringLiteral(" %p%"));
        m_progress->setValue(propostion);
        m_progress->show();
    } else {
        m_progress->hide();
    }
}

// --- start-up and tear-down ---------------------------------------------------------------------

void Txsxxform::FormCreate()
{
    nowprjid = kProjectId;
    jlxsmcprinter = false;
    jlxsmcpr.clear();
    ztxsmcprinter = false;
    ztxsmcpr.clear();
}

void Txsxxform::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // A failure is shown in the error box and the window stays, with whatever was loaded so far.
    kw::ui::runGuarded([this] { FormShow(); });
}

void Txsxxform::FormShow()
{
    xxxx.close();
    jcsxx.close();
    xsxx.close();
    const bool middle = basedb && basedb->schooltype == QLatin1String("2");
    const kw::queries::SchoolTables tables = kw::queries::tablesFor(middle);
    schooltbname = tables.schools;
    studenttbname = tables.students;
    openxxkw();
    xsxx.setTbname(studenttbname);
    xxxx.setTbname(schooltbname);
}

void Txsxxform::FormDestroy()
{
    // No cascade may run while the tables are being destroyed.
    jcsxx.setHandler(DataSetEvent::AfterScroll, {});
    xxxx.setHandler(DataSetEvent::AfterScroll, {});
}

// --- the data cascade ---------------------------------------------------------------------------

void Txsxxform::openxxkw()
{
    const QString schoolCode = basedb ? basedb->school_code : QString();
    xxds.setDataSet(&xxxx);
    xxxx.setSql(kw::queries::schoolQuery(schooltbname, nowprjid, schoolCode));
    xxxx.Opentb();
    if (xxxx.recordCount() != 1)
        throw kw::Error(QStringLiteral("未找到编码为：") + schoolCode + QStringLiteral("的学校信息！"));
    xxxx.sortOn(QStringLiteral("GROUPID"));
    xxxx.setHandler(DataSetEvent::AfterScroll, [this](kw::data::DataSet &ds) { xxxxafterscroll(ds); });
    xxxx.first();
}

QString Txsxxform::studentQuery(kw::queries::StudentList list) const
{
    // The school code is read from the current school row afresh for every query.
    return kw::queries::studentQuery(list, studenttbname, xxxx.fieldByName(QStringLiteral("school_code"))->asString(),
                                     nowprjid);
}

void Txsxxform::xxxxafterscroll(kw::data::DataSet &DataSet)
{
    Q_UNUSED(DataSet);
    // Nothing can move the school table while the lists load: every wait for the service holds
    // back the input that would start a command.
    xsxx26.setSql(studentQuery(kw::queries::StudentList::Day26));
    xsxx26.Opentb();
    kbmMemSQL1.setSql(studentQuery(kw::queries::StudentList::Day25ByTicket));
    kbmMemSQL1.Opentb();
    jzstb.setSql(studentQuery(kw::queries::StudentList::Day25ByClass));
    jzstb.Opentb();

    const QString region = xxxx.fieldByName(QStringLiteral("region_NAME"))->asString();
    const QString school = xxxx.fieldByName(QStringLiteral("SCHOOL_NAME"))->asString();
    m_statusText->setText(region + QStringLiteral("——") + school + QStringLiteral("——") + QStringLiteral("——共：")
                          + QString::number(kbmMemSQL1.recordCount()) + QStringLiteral("人"));
    kbmMemSQL1.first();
    const QString firstName = kbmMemSQL1.fieldByName(QStringLiteral("NAME"))->asString();
    kbmMemSQL1.last();
    const QString lastName = kbmMemSQL1.fieldByName(QStringLiteral("NAME"))->asString();
    Label1->setText(region + QStringLiteral("——") + school + QStringLiteral("——") + QStringLiteral("——共：")
                    + QString::number(kbmMemSQL1.recordCount()) + QStringLiteral("人."));
    Label1->adjustSize();
    Label2->setText(QStringLiteral("第一个人姓名：《") + firstName + QStringLiteral("》；最后一个《") + lastName
                    + QStringLiteral("》"));
    Label2->adjustSize();
}

// --- print commands -----------------------------------------------------------------------------

void Txsxxform::AdvGlowButton9Click()
{
    printDocument({jlxsmcprinter, jlxsmcpr}, jlmcprt, QStringLiteral("zkz.fr3"), 2, this);
}

void Txsxxform::AdvGlowButton5Click()
{
    printDocument({jlxsmcprinter, jlxsmcpr}, jlmcprt, QStringLiteral("zkz26.fr3"), 3, this);
}

void Txsxxform::AdvGlowButton4Click()
{
    printDocument({jlxsmcprinter, jlxsmcpr}, jlmcprt, QStringLiteral("xsmc.fr3"), 3, this);
}

void Txsxxform::AdvGlowButton1Click()
{
    printDocument({ztxsmcprinter, ztxsmcpr}, ztmcprt, QStringLiteral("xsmc26.fr3"), 1, this);
}

void Txsxxform::AdvGlowButton2Click()
{
    printDocument({jlxsmcprinter, jlxsmcpr}, frxrprt1, QStringLiteral("gjzs.fr3"), 1, this);
}

void Txsxxform::AdvGlowButton3Click()
{
    printDocument({jlxsmcprinter, jlxsmcpr}, frxrprt1, QStringLiteral("jsmm.fr3"), 1, this);
}

// --- design commands ----------------------------------------------------------------------------

void Txsxxform::N2Click()
{
    designDocument(zxfprt, QStringLiteral("zkz.fr3"), this);
}

void Txsxxform::N262Click()
{
    designDocument(zxfprt, QStringLiteral("zkz26.fr3"), this);
}

void Txsxxform::N261Click()
{
    designDocument(ztmcprt, QStringLiteral("xsmc26.fr3"), this);
}

void Txsxxform::N3Click()
{
    designDocument(jlmcprt, QStringLiteral("xsmc.fr3"), this);
}

void Txsxxform::N9Click()
{
    designDocument(jlmcprt, QStringLiteral("jsmm.fr3"), this);
}

void Txsxxform::N8Click()
{
    designDocument(xxfprt, QStringLiteral("gjzs.fr3"), this);
}
