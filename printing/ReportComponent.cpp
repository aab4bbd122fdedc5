/*
 * Keeps the last loaded template with its load status and path, and the pages last prepared from
 * it. LoadFromFile comes first; PrepareReport turns the template into pages over the shared alias
 * set; the preview and the designer both work on m_report in place, and a page setup changed in
 * the preview prepares the pages again.
 */
#include "ReportComponent.h"

#include "PreviewWindow.h"
#include "Prompts.h"
#include "ReportEngine.h"
#include "ReportDesigner.h"
#include "ReportReader.h"

#include "DataSet.h"
#include "DataSource.h"

#include <QFileInfo>

kw::report::LoadStatus ReportComponent::LoadFromFile(const QString &path)
{
    m_path = path;
    // Dropping the old pages means a preview after a load without PrepareReport shows nothing of
    // the previous template.
    m_prepared = {};
    m_loadStatus = kw::report::ReportReader::load(path, &m_report);
    return m_loadStatus;
}

void ReportComponent::prepare(QStringList *faults)
{
    kw::report::PrepareOptions options;
    // Files the template names by relative path are resolved against the template's own folder,
    // which m_path gives even for a missing file.
    options.baseDir = QFileInfo(m_path).absolutePath();
    m_prepared = kw::report::ReportEngine(m_aliases).prepare(m_report, options);
    m_prepared.subject = m_subject;
    *faults << m_prepared.errors;
}

bool ReportComponent::PrepareReport()
{
    QStringList faults;
    // Load faults are gathered with the engine's faults so both appear in one error box.
    if (!m_loadStatus.ok())
        faults << m_loadStatus.text();
    prepare(&faults);
    // The engine's own list, once; the command goes on to the preview whatever it says.
    if (!faults.isEmpty())
        kw::sys::Prompts::current().error(faults.join(QLatin1Char('\n')));
    // The result follows the engine's failed flag, not the fault list: pages prepared with faults
    // still return true.
    return !m_prepared.failed;
}

kw::report::PageSetup ReportComponent::pageSetup() const
{
    kw::report::PageSetup setup;
    // An empty report gives a default PageSetup.
    if (!m_report.pages.empty()) {
        const kw::report::ReportPage &first = m_report.pages.front();
        setup.paper = first.paper;
        setup.orientation = first.orientation;
        setup.margins = first.margins;
    }
    return setup;
}

void ReportComponent::applyPageSetup(const kw::report::PageSetup &setup)
{
    // Written to every page although pageSetup reads only the first, then prepared anew so the
    // preview's pages follow the new setup.
    for (kw::report::ReportPage &page : m_report.pages) {
        page.paper = setup.paper;
        page.orientation = setup.orientation;
        page.margins = setup.margins;
    }
    QStringList faults;
    prepare(&faults);
    if (!faults.isEmpty())
        kw::sys::Prompts::current().error(faults.join(QLatin1Char('\n')));
}

void ReportComponent::ShowPreparedReport(QWidget *parent)
{
    kw::report::PreviewWindow preview(m_prepared, parent);
    // The page setup control is offered only when the template has pages to read it from.
    if (!m_report.pages.empty())
        preview.setPageSetup(pageSetup(), [this](const kw::report::PageSetup &setup) { applyPageSetup(setup); });
    preview.setCheck([this] {
        return kw::report::ReportCheck::run(m_report, {}, kw::report::ReportCheck::tables(m_aliases));
    });
    kw::sys::Prompts::current().exec(preview);
}

void ReportComponent::DesignReport(QWidget *parent)
{
    if (!m_loadStatus.ok())
        kw::sys::Prompts::current().error(m_loadStatus.text());
    kw::report::ReportDesigner::Setup setup;
    // A missing file gives the designer no path, so its first save asks where to write.
    setup.path = m_loadStatus.missing ? QString() : m_path;
    setup.status = m_loadStatus;
    // The picker offers the fields of the tables the window has loaded, under each alias.
    for (const QString &alias : m_aliases.names()) {
        const kw::data::DataSource *source = m_aliases.find(alias);
        const kw::data::DataSet *table = source ? source->dataSet() : nullptr;
        // An alias without a source, without a table or with a table of no fields is left out of
        // the picker.
        if (!table || table->fieldCount() == 0)
            continue;
        QStringList fields;
        for (int i = 0; i < table->fieldCount(); ++i)
            fields << table->field(i)->fieldName();
        setup.fields.insert(alias, fields);
    }
    setup.data = [this] { return kw::report::ReportCheck::tables(m_aliases); };
    kw::report::ReportDesigner designer(m_report, std::move(setup), parent);
    kw::sys::Prompts::current().exec(designer);
    // The designer may have changed m_report, so pages prepared from the old template are dropped.
    m_prepared = {};
}
