#pragma once

#include "uRtcMemDataSetII.h"

#include "DataSource.h"
#include "LoginSession.h"
#include "ReportComponent.h"
#include "SchoolData.h"

#include <QWidget>

class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class QTableView;
struct PrinterSlot;

namespace kw::ui {
class DataSetModel;
class Ribbon;
class RibbonPage;
}

/// Name of the server table holding the deployment's school records; chosen when the window is shown.
extern QString schooltbname;
/// Name of the server table holding the deployment's student records; chosen when the window is shown.
extern QString studenttbname;

/// The window a school administrator works in after signing in: the ribbon of print and design
/// commands, the two header lines summarising the school, the day-25 student grid and the status bar.
/// It owns the remote tables it shows and prints from (SchoolData: the tables, their data sources and
/// the report aliases), all sending through the connection of the login's session.
class Txsxxform : public QWidget, public SchoolData<TRtcMemDataSetII>
{
    Q_OBJECT

public:
    /// Builds the window for \a session (FormCreate runs at the end).
    explicit Txsxxform(const LoginSession &session = {}, QWidget *parent = nullptr);
    /// FormDestroy runs first; then each table closes, asking about unsaved edits.
    ~Txsxxform() override;

    /// The main window of \a session as the program's main form: shown, released when closed, and
    /// published as xsxxform.
    static Txsxxform *open(const LoginSession &session);

    /// Identifier of the monitoring project every query filters on.
    QString nowprjid;

    /// The student grid's data source: kbmMemSQL1.
    kw::data::DataSource xsds{&kbmMemSQL1};

    /// Loads the school's record and, through its after-scroll handler, the student lists.
    void openxxkw();
    /// After-scroll handler of xxxx: loads the three student lists and writes the header and status texts.
    void xxxxafterscroll(kw::data::DataSet &DataSet);

    // Printer slots: chosen on first use, kept for the window's life.
    bool jlxsmcprinter = false; ///< the slot of the tickets, the day-25 lists and the letters is chosen
    QString jlxsmcpr;           ///< its printer
    bool ztxsmcprinter = false; ///< the slot of the day-26 exam-room list is chosen
    QString ztxsmcpr;           ///< its printer

    // Report components; every command loads its file into one before using it.
    ReportComponent jlmcprt{reportAliases};  ///< day-25 and day-26 tickets, day-25 list
    ReportComponent ztmcprt{reportAliases};  ///< day-26 list
    ReportComponent frxrprt1{reportAliases}; ///< the letters
    ReportComponent zxfprt{reportAliases};   ///< designing the tickets
    ReportComponent xxfprt{reportAliases};   ///< designing the letter to parents

    /// "25日准考证（2份）".
    void AdvGlowButton9Click();
    /// "26日准考证（3份）".
    void AdvGlowButton5Click();
    /// "25日考场学生信息表（3份）".
    void AdvGlowButton4Click();
    /// "26日考场学生信息表（3份）" (one copy).
    void AdvGlowButton1Click();
    /// "告家长书".
    void AdvGlowButton2Click();
    /// "告教师书".
    void AdvGlowButton3Click();

    /// "25日准考证": zkz.fr3 in the designer, on zxfprt.
    void N2Click();
    /// "26日准考证": zkz26.fr3 on zxfprt.
    void N262Click();
    /// "26日学生抽样名册": xsmc26.fr3 on ztmcprt.
    void N261Click();
    /// "学生抽样名册": xsmc.fr3 on jlmcprt.
    void N3Click();
    /// "告教师书": jsmm.fr3 on jlmcprt.
    void N9Click();
    /// "给家长的一封信": gjzs.fr3 on xxfprt.
    void N8Click();

    /// The header label with the school summary.
    QLabel *Label1 = nullptr;
    /// The header label with the first and last student.
    QLabel *Label2 = nullptr;
    /// The status bar.
    QStatusBar *StatusBar1 = nullptr;
    /// The student grid.
    QTableView *DBGrid3 = nullptr;

Q_SIGNALS:
    /// A print button was pressed (\a objectName names it); the print commands answer it.
    void printRequested(const QString &objectName);
    /// A design menu entry was chosen (\a objectName names it); the design commands answer it.
    void designRequested(const QString &objectName);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setupTables();
    void buildUi();
    void buildDesignMenu(kw::ui::RibbonPage *page);
    void buildPrintButtons(kw::ui::RibbonPage *page);
    QWidget *buildHeader();
    QTabWidget *buildGrid();
    QStatusBar *buildStatusBar();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void showProgress(const QString &msg, int msgtype, int propostion);
    void openTable(TRtcMemDataSetII &table, const QString &sql);
    Open tableOpener();
    void printCatalogued(QStringView button);
    void designCatalogued(QStringView item);
    PrinterSlot printerSlot(QStringView name);
    ReportComponent &reportComponent(QStringView name);

    LoginSession m_session;

    kw::ui::Ribbon *AdvToolBarPager1 = nullptr;
    QMenu *AdvPopupMenu1 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QLabel *m_statusText = nullptr;
    QProgressBar *m_progress = nullptr;
    kw::ui::DataSetModel *m_gridModel = nullptr;
    bool m_shown = false;
};

/// The main window of the run, once a login succeeded.
extern Txsxxform *xsxxform;
