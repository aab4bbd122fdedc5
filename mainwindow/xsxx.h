#pragma once

#include "uRtcMemDataSetII.h"

#include "AliasSet.h"
#include "DataSource.h"
#include "SchoolQueries.h"
#include "ReportComponent.h"

#include <QWidget>

class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class QTableView;
class QToolButton;
class QAction;

namespace kw::ui {
class DataSetModel;
class Ribbon;
}

/// Name of the server table holding the deployment's school records; chosen when the window is shown.
extern QString schooltbname;
/// Name of the server table holding the deployment's student records; chosen when the window is shown.
extern QString studenttbname;

/// The window a school administrator works in after signing in: the ribbon of print and design
/// commands, the two header lines summarising the school, the day-25 student grid and the status bar.
/// It owns the remote tables it shows and prints from.
class Txsxxform : public QWidget
{
    Q_OBJECT

public:
    /// Builds the window (FormCreate runs at the end).
    explicit Txsxxform(QWidget *parent = nullptr);
    /// FormDestroy runs first; then each table closes, asking about unsaved edits.
    ~Txsxxform() override;

    /// Identifier of the monitoring project every query filters on.
    QString nowprjid;

    // Remote tables of the window.
    TRtcMemDataSetII xxxx;       ///< the signed-in school's record
    TRtcMemDataSetII kbmMemSQL1; ///< day-25 students by ticket number, shown in the grid
    TRtcMemDataSetII xsxx26;     ///< day-26 students
    TRtcMemDataSetII jzstb;      ///< day-25 students by class
    TRtcMemDataSetII xsxx;       ///< the student table as a whole (kept closed)
    TRtcMemDataSetII jcsxx;      ///< exam rooms (kept closed)
    TRtcMemDataSetII jsxx;       ///< kept closed
    TRtcMemDataSetII xsmctb;     ///< kept closed
    TRtcMemDataSetII ywjcstb;    ///< kept closed
    TRtcMemDataSetII sxjcstb;    ///< kept closed

    // Data sources.
    kw::data::DataSource xxds;    ///< xxxx
    kw::data::DataSource xsds;    ///< kbmMemSQL1, behind the grid
    kw::data::DataSource jcsds;   ///< jcsxx
    kw::data::DataSource jsxxds;  ///< jsxx
    kw::data::DataSource qxds;    ///< no table
    kw::data::DataSource qxxsyds; ///< no table

    /// Loads the school's record and, through its after-scroll handler, the student lists.
    void openxxkw();
    /// After-scroll handler of xxxx: loads the three student lists and writes the header and status texts.
    void xxxxafterscroll(kw::data::DataSet &DataSet);

    // Printer slots: chosen on first use, kept for the window's life.
    bool jlxsmcprinter = false; ///< the slot of the tickets, the day-25 lists and the letters is chosen
    QString jlxsmcpr;           ///< its printer
    bool ztxsmcprinter = false; ///< the slot of the day-26 exam-room list is chosen
    QString ztxsmcpr;           ///< its printer

    // Data sources the report aliases read tables through, beside the window's own.
    kw::data::DataSource frxDBtxm;      ///< "zkz": kbmMemSQL1
    kw::data::DataSource frxDBjlxs;     ///< "jlxsds": kbmMemSQL1
    kw::data::DataSource frxDBDataset1; ///< "zkz26": xsxx26
    kw::data::DataSource frxDBDataset2; ///< "jzstb": jzstb
    kw::data::DataSource frxdbxsmc;     ///< "xsmcds": xsmctb
    kw::data::DataSource frxDBywjcs;    ///< "ywjcsds": ywjcstb
    kw::data::DataSource frxDBsxjcs;    ///< "sxjcsds": sxjcstb
    /// The aliases the report templates reach the window's tables by.
    kw::report::AliasSet reportAliases;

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
    void buildUi();
    void setupTables();
    void setupReportAliases();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void showProgress(const QString &msg, int msgtype, int propostion);
    QString studentQuery(kw::queries::StudentList list) const;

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
