#pragma once

#include "DesignEditor.h"
#include "LoadStatus.h"
#include "PropertyPanel.h"
#include "Report.h"

#include <QDialog>
#include <QMap>

#include <functional>

class QAction;
class QLabel;
class QListWidget;
class QToolBar;
class QUndoStack;

namespace kw::data {
class DataSet;
}

namespace kw::report {

class DesignScene;
class DesignView;

/// The report designer: one page of a template, edited in place on the report the host prints from.
/// It offers what staff need to adapt a document — objects, their settings, band heights, undo — and
/// leaves out the rest: no pages added or removed, no other pages, no new, opened or previewed
/// reports, no report variables or options. Saving writes the template back to its file (atomically,
/// the first time after a backup of the file as it was, which "恢复原模板" brings back); a blank page
/// without a file asks where. Closing with unsaved changes asks whether to keep them in memory:
/// neither answer writes the file.
class ReportDesigner : public QDialog
{
    Q_OBJECT

public:
    /// What the host gives the designer besides the report.
    struct Setup
    {
        QString path;                      ///< the template's file; empty for a blank page without one
        LoadStatus status;                 ///< how the file read (its faults are listed)
        PropertyPanel::FieldLists fields;  ///< the fields of the aliases the host has loaded
        /// The host's tables by alias, for the check (none: the check runs without data).
        std::function<QMap<QString, data::DataSet *>()> data;
    };

    /// A designer on the first page of \a report (kept by reference; a report without pages gets a
    /// blank A4 page to draw on).
    ReportDesigner(Report &report, Setup setup, QWidget *parent = nullptr);
    ~ReportDesigner() override;

    /// The report being designed (the host's).
    const Report &report() const { return m_report; }
    /// The editing commands and selection.
    DesignEditor &editor() const { return *m_editor; }
    /// The undo stack; its clean state is the designer's "saved".
    QUndoStack &undoStack() const { return *m_stack; }
    /// The page view.
    DesignView *view() const { return m_view; }
    /// The property panel.
    PropertyPanel *properties() const { return m_properties; }
    /// The findings panel.
    QListWidget *findingsPanel() const { return m_findings; }
    /// True when there are edits not saved to the file.
    bool isModified() const;
    /// The file the designer saves to (empty until a blank page is saved).
    QString path() const { return m_setup.path; }

    /// Checks the template (as `kwreport check` does) and lists the findings in the panel; returns them.
    QStringList check();
    /// Saves: checks first and, when there are findings, asks once whether to save all the same; asks
    /// where for a blank page. Failures reach the error box and keep every edit. True when written.
    bool save();
    /// Puts the backup made before the first save back in place of the file, after asking, and shows it.
    bool restoreOriginal();

public Q_SLOTS:
    /// Closes, asking first when there are unsaved edits (cancel stays in the designer).
    void reject() override;

private:
    void buildUi();
    void addActions(QToolBar *bar);
    void updateTitle();
    void updateActions();
    void editText(const ObjectRef &ref);
    void chooseFile();
    void selectFinding(int row);
    void reloadFromFile();
    bool writeTo(const QString &path);

    Report &m_report;
    Setup m_setup;
    Report m_saved;         // the report as the file holds it, for "no" when closing
    QUndoStack *m_stack = nullptr;
    DesignModel *m_model = nullptr;
    DesignEditor *m_editor = nullptr;
    DesignScene *m_scene = nullptr;
    DesignView *m_view = nullptr;
    PropertyPanel *m_properties = nullptr;
    QListWidget *m_findings = nullptr;
    QLabel *m_status = nullptr;
    QAction *m_restoreAction = nullptr;
    QAction *m_pasteAction = nullptr;
    QList<QAction *> m_selectionActions;
};

} // namespace kw::report
