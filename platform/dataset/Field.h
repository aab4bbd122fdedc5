#pragma once

#include "Cell.h"
#include "FieldType.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>

namespace kw::data {

class DataSet;

/// What a field's value comes from.
enum class FieldKind {
    Data,       ///< stored in the table
    Calculated, ///< set by the table's OnCalcFields handler for the row being shown
    Lookup,     ///< looked up in another table by key fields
};

/// Which updates the data service may use a field for (kept and copied; the service decides).
enum class ProviderFlag { InUpdate = 0x1, InWhere = 0x2, InKey = 0x4, Hidden = 0x8 };
Q_DECLARE_FLAGS(ProviderFlags, ProviderFlag)

/// The presentation and behaviour settings of a field that a structure copy carries over.
struct FieldAttributes
{
    QString displayLabel;            ///< title; empty means "show the name"
    int displayWidth = 0;            ///< width in characters; 0 means the type's default
    bool visible = true;             ///< shown by views
    bool readOnly = false;           ///< writes are refused
    bool required = false;           ///< post refuses null
    int tag = 0;                     ///< free integer, used to show or hide groups of fields
    Qt::Alignment alignment;         ///< empty means the type's default
    QString editMask;                ///< input mask for edit views
    QString defaultExpression;       ///< default for new rows, kept for the data service
    QString displayFormat;           ///< format for display text (numbers, dates)
    QString editFormat;              ///< format for edit text
    QVariant minValue;               ///< lowest accepted number, invalid = unbounded
    QVariant maxValue;               ///< highest accepted number, invalid = unbounded
    int precision = 15;              ///< significant digits of float display
    bool currency = false;           ///< show as money
    int blobType = 0;                ///< large-object subtype (type code of the blob)
    ProviderFlags providerFlags = ProviderFlags(ProviderFlag::InUpdate) | ProviderFlag::InWhere;
    // lookup settings
    QString keyFields;               ///< this table's fields that hold the key, ';'-joined
    QString lookupKeyFields;         ///< the looked-up table's key fields, ';'-joined
    QString lookupResultField;       ///< the looked-up table's field whose value is shown
};

/// One column of an open table: its definition, presentation and typed access to the current row.
/// Field objects belong to their table and are rebuilt when it re-opens; never keep one across a
/// close/open — resolve it again by name.
class Field
{
public:
    /// Produces a field's text; \a displayText tells display text (true) from edit text (false).
    using GetTextHook = std::function<void(Field &field, QString &text, bool displayText)>;
    /// Takes typed text into a field.
    using SetTextHook = std::function<void(Field &field, const QString &text)>;

    Field(const Field &) = delete;
    Field &operator=(const Field &) = delete;
    ~Field();

    // --- identity -------------------------------------------------------------------------
    /// The field's name as defined.
    const QString &fieldName() const { return m_name; }
    /// Type code of the values.
    FieldType dataType() const { return m_type; }
    /// Defined size (characters for text, 0 = unlimited).
    int size() const { return m_size; }
    /// Data, calculated or lookup.
    FieldKind kind() const { return m_kind; }
    /// The table the field belongs to.
    DataSet *dataSet() const { return m_dataSet; }
    /// Position among the table's fields (0-based).
    int index() const { return m_index; }
    /// True when the field was created by code, not from the field definitions on open.
    bool isPersistent() const { return m_persistent; }

    // --- presentation -----------------------------------------------------------------------
    /// The title; reads as the field name while no title is set.
    QString displayLabel() const { return m_attr.displayLabel.isEmpty() ? m_name : m_attr.displayLabel; }
    /// Sets the title; an empty text restores "show the name".
    void setDisplayLabel(const QString &label);
    /// Width in characters for views; the type's default while unset.
    int displayWidth() const;
    /// Sets the display width in characters.
    void setDisplayWidth(int width);
    /// Whether views show the field.
    bool visible() const { return m_attr.visible; }
    /// Shows or hides the field in views.
    void setVisible(bool visible);
    /// Free integer tag.
    int tag() const { return m_attr.tag; }
    /// Sets the tag.
    void setTag(int tag) { m_attr.tag = tag; }
    /// Whether writes are refused.
    bool readOnly() const { return m_attr.readOnly; }
    /// Makes the field read-only or writable.
    void setReadOnly(bool readOnly) { m_attr.readOnly = readOnly; }
    /// Whether post refuses a null value.
    bool required() const { return m_attr.required; }
    /// Sets the required flag.
    void setRequired(bool required) { m_attr.required = required; }
    /// Alignment for views; numbers right, everything else left, unless set.
    Qt::Alignment alignment() const;
    /// Sets the alignment.
    void setAlignment(Qt::Alignment alignment);
    /// Every presentation and behaviour setting at once.
    const FieldAttributes &attributes() const { return m_attr; }
    /// Replaces every presentation and behaviour setting.
    void setAttributes(const FieldAttributes &attributes);

    // --- lookup -------------------------------------------------------------------------------
    /// The table a lookup field reads from (not owned; may be null).
    DataSet *lookupDataSet() const { return m_lookupDataSet; }
    /// Sets the table a lookup field reads from.
    void setLookupDataSet(DataSet *dataSet) { m_lookupDataSet = dataSet; }

    // --- values of the current row ----------------------------------------------------------
    /// True when the current row holds no value.
    bool isNull() const;
    /// The value as a variant of the type's natural kind; invalid when null.
    QVariant value() const;
    /// The value as text (empty when null).
    QString asString() const;
    /// The value as a whole number (0 when null); throws Conversion for text that is not one.
    qint64 asInteger() const;
    /// The value as a double (0 when null); throws Conversion for text that is not a number.
    double asFloat() const;
    /// The value as money (0 when null).
    double asCurrency() const;
    /// The value as date and time (invalid when null).
    QDateTime asDateTime() const;
    /// The value as a boolean (false when null).
    bool asBoolean() const;
    /// The value as bytes (text as UTF-8).
    QByteArray asBytes() const;
    /// The stored cell (for copying between tables without conversion).
    Cell cell() const;
    /// The natural variant of a stored cell of type \a type (what value() returns); invalid for null.
    static QVariant variantOf(const Cell &cell, FieldType type);

    /// Sets the value from a variant; invalid or null variant clears it.
    void setValue(const QVariant &value);
    /// Sets the value from text, parsed by the field's type; empty text clears non-text fields.
    void setAsString(const QString &text);
    /// Sets the value from \a utf8 (valid UTF-8) as setAsString() would. A new row's text field keeps
    /// the bytes as they come, in the form the table stores text, so loading rows from UTF-8 makes
    /// no QString per value.
    void setAsUtf8(QByteArrayView utf8);
    /// Sets a whole number.
    void setAsInteger(qint64 value);
    /// Sets a double.
    void setAsFloat(double value);
    /// Sets money (kept to 4 decimals).
    void setAsCurrency(double value);
    /// Sets a date and time.
    void setAsDateTime(const QDateTime &value);
    /// Sets a boolean.
    void setAsBoolean(bool value);
    /// Sets bytes.
    void setAsBytes(const QByteArray &value);
    /// Makes the value null.
    void clear();

    // --- text as views see it ---------------------------------------------------------------
    /// Text shown in views: the get-text hook's output when installed, else the plain value text.
    QString displayText() const;
    /// Text offered for editing: as displayText(), asked for edit text.
    QString text() const;
    /// Takes typed text: through the set-text hook when installed, else setAsString().
    void setText(const QString &text);
    /// Installs (or with an empty function removes) the text producer; views re-read the rows.
    void setOnGetText(GetTextHook hook);
    /// The installed text producer, or an empty function.
    const GetTextHook &onGetText() const { return m_getText; }
    /// Installs (or removes) the text taker.
    void setOnSetText(SetTextHook hook) { m_setText = std::move(hook); }
    /// The installed text taker, or an empty function.
    const SetTextHook &onSetText() const { return m_setText; }

private:
    friend class DataSet;
    Field(DataSet *dataSet, QString name, FieldType type, int size, FieldKind kind, bool persistent);

    void writeCell(Cell cell);
    Cell convertIn(const QVariant &value) const;
    Cell convertText(const QString &text) const;
    Cell checkedInteger(qint64 value) const;
    Cell dateTimeCell(QDate date, QTime time, const QVariant &given) const;
    [[noreturn]] void conversionError(const QString &what, const QString &value) const;

    DataSet *m_dataSet;
    QString m_name;
    FieldType m_type;
    int m_size;
    FieldKind m_kind;
    bool m_persistent;
    int m_index = -1;
    int m_storageIndex = -1; // position in the storage row (data fields only)
    FieldAttributes m_attr;
    DataSet *m_lookupDataSet = nullptr;
    GetTextHook m_getText;
    SetTextHook m_setText;
};

} // namespace kw::data

Q_DECLARE_OPERATORS_FOR_FLAGS(kw::data::ProviderFlags)
