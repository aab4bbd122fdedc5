#include "uselectprinter.h"

#include "LabeledEdit.h"
#include "UiFont.h"
#include "Prompts.h"
#include "InstalledPrinters.h"

#include <QPushButton>
#include <QShowEvent>

#include <memory>

TselectPrinterForm::TselectPrinterForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("selectPrinterForm"));
    buildUi();
}

void TselectPrinterForm::buildUi()
{
    setWindowTitle(QStringLiteral("selectPrinterForm"));
    setFont(kw::ui::uiFont(11));
    setFixedSize(425, 117);

    AdvComboBox1 = new kw::ui::LabeledComboBox(tr("选择打印机"), this);
    AdvComboBox1->setObjectName(QStringLiteral("AdvComboBox1"));
    AdvComboBox1->setGeometry(112, 40, 145, 21);

    Button1 = new QPushButton(tr("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(320, 48, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void TselectPrinterForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TselectPrinterForm::FormShow()
{
    // The names the print path selects a printer by, in the printing system's order.
    AdvComboBox1->clear();
    AdvComboBox1->addItems(kw::sys::installedPrinterNames());
    AdvComboBox1->setCurrentIndex(-1);
}

QString selectPrinterName()
{
    auto form = std::make_unique<TselectPrinterForm>();
    // The way the dialog was closed does not matter: the close box keeps the selection as "确定" does.
    kw::sys::Prompts::current().exec(*form);
    const int index = form->AdvComboBox1->currentIndex();
    return index < 0 ? QString() : form->AdvComboBox1->itemText(index);
}
