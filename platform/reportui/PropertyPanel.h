#pragma once

#include "DesignModel.h"

#include <QMap>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kw::report {

class DesignEditor;

/// The settings of the selection, edited in place: position and size, name, text (literal text and
/// [alias."FIELD"] pieces, with a picker of the template's aliases and their fields), font, colours,
/// alignment, wrap, stretch, frame, barcode type, picture file; with no object selected, the band's
/// height. Each change is one undo command on every selected object; typing into one box merges.
class PropertyPanel : public QWidget
{
    Q_OBJECT

public:
    /// The fields of each alias the host has loaded (alias → field names); aliases it has not loaded
    /// are left out.
    using FieldLists = QMap<QString, QStringList>;

    /// A panel editing through \a editor; \a fields lists the loaded aliases' fields.
    PropertyPanel(DesignEditor &editor, FieldLists fields, QWidget *parent = nullptr);

    /// The pieces the field picker offers: [alias."FIELD"] for every field of every alias the template
    /// declares that the host has loaded, and [alias."…"] to type a field of an alias without data.
    QStringList fieldChoices() const;
    /// Inserts \a piece at the cursor of the text box (and so into the selected objects' text).
    void insertField(const QString &piece);

    /// The text box (tests type into it as a user would).
    QPlainTextEdit *textEdit() const { return m_text; }

Q_SIGNALS:
    /// The user asked to choose a picture file for the selection.
    void chooseFileRequested();

private:
    void buildUi();
    void addNameRow();
    void addGeometryRows();
    void addTextRow();
    void addFontRows();
    void addColorAndAlignmentRows();
    void addWrapAndFrameRows();
    void addBarcodeAndPictureRows();
    void addBandRow();
    void refresh();
    int mergeKeyFor(QObject *sender);
    void change(QObject *sender, const QString &text, const std::function<void(ReportObject &)> &apply);
    void pickColor(QPushButton *button, bool allowNone, const std::function<void(ReportObject &, const QColor &)> &apply);
    void showFieldMenu();

    DesignEditor &m_editor;
    FieldLists m_fields;
    bool m_updating = false;
    QObject *m_lastSender = nullptr;
    int m_lastKey = 0;

    QFormLayout *m_form = nullptr;
    QLabel *m_title = nullptr;
    QLineEdit *m_name = nullptr;
    QDoubleSpinBox *m_x = nullptr;
    QDoubleSpinBox *m_y = nullptr;
    QDoubleSpinBox *m_w = nullptr;
    QDoubleSpinBox *m_h = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QToolButton *m_fieldButton = nullptr;
    QFontComboBox *m_family = nullptr;
    QDoubleSpinBox *m_size = nullptr;
    QCheckBox *m_bold = nullptr;
    QCheckBox *m_italic = nullptr;
    QCheckBox *m_underline = nullptr;
    QPushButton *m_color = nullptr;
    QPushButton *m_fill = nullptr;
    QComboBox *m_halign = nullptr;
    QComboBox *m_valign = nullptr;
    QCheckBox *m_wrap = nullptr;
    QComboBox *m_stretch = nullptr;
    QCheckBox *m_sides[4] = {};
    QDoubleSpinBox *m_frameWidth = nullptr;
    QComboBox *m_frameStyle = nullptr;
    QPushButton *m_frameColor = nullptr;
    QComboBox *m_barcodeType = nullptr;
    QCheckBox *m_showText = nullptr;
    QLineEdit *m_file = nullptr;
    QCheckBox *m_keepAspect = nullptr;
    QDoubleSpinBox *m_bandHeight = nullptr;
    QWidget *m_textRow = nullptr;
    QWidget *m_fontRow = nullptr;
    QWidget *m_styleRow = nullptr;
    QWidget *m_alignRow = nullptr;
    QWidget *m_sidesRow = nullptr;
    QWidget *m_fileRow = nullptr;
};

} // namespace kw::report
