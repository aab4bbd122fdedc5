#pragma once

#include "AliasSet.h"
#include "LoadStatus.h"
#include "PageSetupDialog.h"
#include "PreparedReport.h"
#include "Report.h"

class QWidget;

/// One report component of the main window: a template loaded from a file, the pages prepared from
/// it over the window's dataset aliases, and the modal preview. It is tied to no document; every
/// load replaces its whole content, print settings included.
class ReportComponent
{
public:
    /// A component preparing over \a aliases (kept by reference).
    explicit ReportComponent(const kw::report::AliasSet &aliases) : m_aliases(aliases) {}

    /// Loads the template at \a path, replacing everything; a missing file leaves an empty report.
    kw::report::LoadStatus LoadFromFile(const QString &path);
    /// Sets the printer the report prints on (an empty or unknown name keeps the current printer).
    void setPrinterName(const QString &name) { m_report.print.printerName = name; }
    /// Sets the number of copies.
    void setCopies(int copies) { m_report.print.copies = copies; }
    /// Names whom the pages are for (the school), in the document information of what is printed.
    void setSubject(const QString &subject) { m_subject = subject; }
    /// Prepares the report anew, discarding earlier pages. The faults of the last load and of the
    /// preparation are shown together in the error box; false when no pages could be prepared.
    bool PrepareReport();
    /// Shows the prepared pages in the modal preview over \a parent.
    void ShowPreparedReport(QWidget *parent = nullptr);

    /// Opens the loaded template in the modal designer over \a parent, on the component's own report, and
    /// returns when it is closed. A save there writes the file the template was loaded from; a template
    /// from a missing file has no file name, so its first save asks where. Faults of the load are shown
    /// first; the designer then opens on what was read.
    void DesignReport(QWidget *parent = nullptr);

    /// The loaded template with the settings made after the load.
    const kw::report::Report &report() const { return m_report; }
    /// The pages last prepared.
    const kw::report::PreparedReport &prepared() const { return m_prepared; }
    /// The status of the last load.
    const kw::report::LoadStatus &loadStatus() const { return m_loadStatus; }

private:
    kw::report::PageSetup pageSetup() const;
    void applyPageSetup(const kw::report::PageSetup &setup);
    void prepare(QStringList *faults);

    const kw::report::AliasSet &m_aliases;
    kw::report::Report m_report;
    kw::report::LoadStatus m_loadStatus;
    kw::report::PreparedReport m_prepared;
    QString m_subject;
    QString m_path;
};
