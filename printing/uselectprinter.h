#pragma once

#include <QDialog>

class QPushButton;

namespace kw::ui {
class LabeledComboBox;
}

/// The printer choice dialog: the installed printers in a combo box and one button. It has no cancel
/// button; closing it with the close box keeps the entry selected, as the button does.
class TselectPrinterForm : public QDialog
{
    Q_OBJECT

public:
    /// The dialog, not yet filled (FormShow fills it when it is shown).
    explicit TselectPrinterForm(QWidget *parent = nullptr);

    /// The installed printers; no entry selected when the dialog opens.
    kw::ui::LabeledComboBox *AdvComboBox1 = nullptr;
    /// "确定": closes the dialog.
    QPushButton *Button1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildUi();
    void FormShow();
};

/// Shows the printer choice dialog modally and returns the chosen printer's name, or an empty text
/// when none was chosen (or none is installed).
QString selectPrinterName();
