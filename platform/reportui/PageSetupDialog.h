#pragma once

#include "ReportPage.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;

namespace kw::report {

/// Paper, orientation and margins of a report's pages, as the page setup command changes them.
struct PageSetup
{
    QSizeF paper = QSizeF(210, 297);  ///< upright, mm
    Orientation orientation = Orientation::Portrait;
    QMarginsF margins = QMarginsF(10, 10, 10, 10);  ///< mm

    bool operator==(const PageSetup &) const = default;
};

/// The preview's page setup dialog: paper, orientation and margins.
class PageSetupDialog : public QDialog
{
    Q_OBJECT

public:
    /// A dialog showing \a setup.
    explicit PageSetupDialog(const PageSetup &setup, QWidget *parent = nullptr);
    /// The setup as the dialog shows it now.
    PageSetup setup() const;

    /// Paper sizes offered, by name.
    QComboBox *paperBox = nullptr;
    /// Portrait or landscape.
    QComboBox *orientationBox = nullptr;
    /// Margins in mm.
    QDoubleSpinBox *leftMargin = nullptr;
    QDoubleSpinBox *topMargin = nullptr;
    QDoubleSpinBox *rightMargin = nullptr;
    QDoubleSpinBox *bottomMargin = nullptr;

private:
    void buildUi(const PageSetup &setup);
};

} // namespace kw::report
