#include "xsxx.h"

#include "CommandGuard.h"
#include "DataGrid.h"
#include "DataSetModel.h"
#include "DesignCommand.h"
#include "DocumentCatalogue.h"
#include "Error.h"
#include "PrintCommand.h"
#include "Prompts.h"
#include "Ribbon.h"
#include "SchoolQueries.h"
#include "UiFont.h"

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

#include <algorithm>

QString schooltbname;
QString studenttbname;
Txsxxform *xsxxform = nullptr;

namespace {

using kw::data::DataSetEvent;

const QString kProjectId = QString::fromLatin1(kw::queries::kProjectId);

} // namespace

Txsxxform::Txsxxform(const LoginSession &session, QWidget *parent) : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("xsxxform"));
    setupTables();
    // What this window prints is the signed-in school's: its PDFs and print jobs say so.
    for (ReportComponent *component : {&jlmcprt, &ztmcprt, &frxrprt1, &zxfprt, &xxfprt})
        component->setSubject(m_session.school_name);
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

Txsxxform *Txsxxform::open(const LoginSession &session)
{
    // The main window takes over: closing it now ends the program. It is not freed when it closes but
    // once the run is over: its tables may still ask whether to save and send the save, and a wait
    // started while the end of the run is already queued would swallow that end.
    auto *main = new Txsxxform(session);
    xsxxform = main;
    main->show();
    return main;
}

void Txsxxform::setupTables()
{
    for (TRtcMemDataSetII *table : {&xxxx, &kbmMemSQL1, &xsxx26, &jzstb, &xsxx, &jcsxx, &jsxx, &xsmctb, &ywjcstb, &sxjcstb}) {
        table->setRtcCl(m_session.RtcCl);
        table->setOnmsg([this](const QString &msg, int type, int position) { showProgress(msg, type, position); });
    }
    // Names shown while a table loads, so the status bar says what is coming.
    xxxx.setTbcname(tr("学校信息"));
    kbmMemSQL1.setTbcname(tr("25日学生"));
    xsxx26.setTbcname(tr("26日学生"));
    jzstb.setTbcname(tr("按班级学生"));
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
    buildDesignMenu(page);
    buildPrintButtons(page);
    layout->addWidget(AdvToolBarPager1);

    layout->addWidget(buildHeader());
    layout->addWidget(buildGrid(), 1);
    layout->addWidget(buildStatusBar());

    // Centred on the desktop the first time it is shown.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void Txsxxform::buildDesignMenu(kw::ui::RibbonPage *page)
{
    AdvPopupMenu1 = new QMenu(this);
    AdvPopupMenu1->setObjectName(QStringLiteral("AdvPopupMenu1"));
    const auto addPlaceholders = [this](bool after) {
        for (const kw::documents::PlaceholderEntry &e : kw::documents::placeholderEntries()) {
            if (e.afterDocuments != after)
                continue;
            QAction *a = e.caption ? AdvPopupMenu1->addAction(tr(e.caption)) : AdvPopupMenu1->addSeparator();
            a->setObjectName(QString::fromLatin1(e.item));
            if (e.caption)
                a->setEnabled(false);
        }
    };
    // The catalogue's rows stand in button order; the menu lists them in an order of its own.
    std::vector<const kw::documents::DocumentRow *> rows;
    for (const kw::documents::DocumentRow &row : kw::documents::documents())
        if (row.designItem)
            rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(), [](auto *a, auto *b) { return a->designPosition < b->designPosition; });

    addPlaceholders(false);
    for (const kw::documents::DocumentRow *row : rows) {
        QAction *a = AdvPopupMenu1->addAction(tr(row->designCaption));
        a->setObjectName(QString::fromLatin1(row->designItem));
        connect(a, &QAction::triggered, this, [this, name = a->objectName()] { Q_EMIT designRequested(name); });
    }
    addPlaceholders(true);
    connect(this, &Txsxxform::designRequested, this,
            [this](const QString &item) { kw::ui::runGuarded([this, &item] { designCatalogued(item); }); });
    page->addToolBar(QStringLiteral("AdvToolBar2"), tr("报表设计"))
        ->addMenuButton(QStringLiteral("AdvGlowMenuButton1"), tr("报表设计"), AdvPopupMenu1);
}

void Txsxxform::buildPrintButtons(kw::ui::RibbonPage *page)
{
    kw::ui::RibbonToolBar *print = page->addToolBar(QStringLiteral("AdvToolBar4"), tr("学校为单位打印"));
    for (const kw::documents::DocumentRow &row : kw::documents::documents()) {
        if (!row.button)
            continue;
        QToolButton *b = print->addLargeButton(QString::fromLatin1(row.button), tr(row.caption));
        connect(b, &QToolButton::clicked, this, [this, n = b->objectName()] { Q_EMIT printRequested(n); });
    }
    connect(this, &Txsxxform::printRequested, this,
            [this](const QString &button) { kw::ui::runGuarded([this, &button] { printCatalogued(button); }); });
}

QWidget *Txsxxform::buildHeader()
{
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
    return panel;
}

QTabWidget *Txsxxform::buildGrid()
{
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
    return PageControl1;
}

QStatusBar *Txsxxform::buildStatusBar()
{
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
    return StatusBar1;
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
    const kw::queries::SchoolTables tables = kw::queries::tablesFor(m_session.middleSchool());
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

void Txsxxform::openTable(TRtcMemDataSetII &table, const QString &sql)
{
    table.setSql(sql);
    try {
        table.Opentb();
    } catch (...) {
        // A load that failed never reports its end: the bar would keep its last value.
        m_progress->reset();
        m_progress->hide();
        throw;
    }
}

Txsxxform::Open Txsxxform::tableOpener()
{
    return [this](TRtcMemDataSetII &table, const QString &sql) { openTable(table, sql); };
}

void Txsxxform::openxxkw()
{
    xxds.setDataSet(&xxxx);
    if (!openSchool(tableOpener(), {schooltbname, studenttbname}, nowprjid, m_session.school_code))
        throw kw::Error(QStringLiteral("未找到编码为：") + m_session.school_code + QStringLiteral("的学校信息！"));
    xxxx.sortOn(QStringLiteral("GROUPID"));
    xxxx.setHandler(DataSetEvent::AfterScroll, [this](kw::data::DataSet &ds) { xxxxafterscroll(ds); });
    xxxx.first();
}

void Txsxxform::xxxxafterscroll(kw::data::DataSet &DataSet)
{
    Q_UNUSED(DataSet);
    // Nothing can move the school table while the lists load: every wait for the service holds
    // back the input that would start a command.
    openStudents(tableOpener(), studenttbname, nowprjid);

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

// --- print and design commands: each a row of the document catalogue ----------------------------

PrinterSlot Txsxxform::printerSlot(QStringView name)
{
    if (name == u"ztxsmcprinter")
        return {ztxsmcprinter, ztxsmcpr};
    // The catalogue is checked at start-up: a row names one of the two slots.
    Q_ASSERT(name == u"jlxsmcprinter");
    return {jlxsmcprinter, jlxsmcpr};
}

ReportComponent &Txsxxform::reportComponent(QStringView name)
{
    const std::pair<const char16_t *, ReportComponent *> components[] = {
        {u"jlmcprt", &jlmcprt}, {u"ztmcprt", &ztmcprt}, {u"frxrprt1", &frxrprt1}, {u"zxfprt", &zxfprt}, {u"xxfprt", &xxfprt},
    };
    for (const auto &[n, component] : components)
        if (name == QStringView(n))
            return *component;
    // The catalogue is checked at start-up: a row names one of the components above.
    Q_ASSERT_X(false, "Txsxxform::reportComponent", "a component the window does not have");
    return jlmcprt;
}

void Txsxxform::printCatalogued(QStringView button)
{
    if (const kw::documents::DocumentRow *row = kw::documents::rowOfButton(button))
        printDocument(printerSlot(QString::fromLatin1(row->printerSlot)), reportComponent(QString::fromLatin1(row->component)),
                      QString::fromUtf8(row->templateFile), row->copies, this);
}

void Txsxxform::designCatalogued(QStringView item)
{
    if (const kw::documents::DocumentRow *row = kw::documents::rowOfDesignItem(item))
        designDocument(reportComponent(QString::fromLatin1(row->designComponent)), QString::fromUtf8(row->templateFile), this);
}

// --- the handlers of the print buttons and design entries --------------------------------------

void Txsxxform::AdvGlowButton9Click()
{
    printCatalogued(u"AdvGlowButton9");
}

void Txsxxform::AdvGlowButton5Click()
{
    printCatalogued(u"AdvGlowButton5");
}

void Txsxxform::AdvGlowButton4Click()
{
    printCatalogued(u"AdvGlowButton4");
}

void Txsxxform::AdvGlowButton1Click()
{
    printCatalogued(u"AdvGlowButton1");
}

void Txsxxform::AdvGlowButton2Click()
{
    printCatalogued(u"AdvGlowButton2");
}

void Txsxxform::AdvGlowButton3Click()
{
    printCatalogued(u"AdvGlowButton3");
}

void Txsxxform::N2Click()
{
    designCatalogued(u"N2");
}

void Txsxxform::N262Click()
{
    designCatalogued(u"N262");
}

void Txsxxform::N261Click()
{
    designCatalogued(u"N261");
}

void Txsxxform::N3Click()
{
    designCatalogued(u"N3");
}

void Txsxxform::N9Click()
{
    designCatalogued(u"N9");
}

void Txsxxform::N8Click()
{
    designCatalogued(u"N8");
}
