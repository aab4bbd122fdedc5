#pragma once

#include "Error.h"

namespace kw::data {

/// An error raised by the data-set layer. The message names the field, table or state involved;
/// the kind lets a caller (and a test) tell the cases apart without parsing text.
class DataError : public kw::Error
{
public:
    enum class Kind {
        FieldNotFound,    ///< a field name that the table does not have
        Conversion,       ///< a value the field's type cannot hold, or text that is not a value
        NotActive,        ///< the operation needs an open table
        NotEditing,       ///< the operation needs edit or insert state
        WrongState,       ///< the operation is not allowed in the current state
        EmptyTable,       ///< edit or delete on a table without rows
        RequiredMissing,  ///< post with a required field left null
        ReadOnly,         ///< a write to a read-only field
        FieldNameMissing, ///< a field definition without a name
        DuplicateName,    ///< two fields or definitions of the same name
        UnsupportedType,  ///< a type code above 51 or a type a table cannot hold
        InvalidArgument,  ///< a malformed argument (aggregate text, key list …)
    };

    /// Raises nothing by itself; \a message is the complete text.
    DataError(Kind kind, QString message) : kw::Error(std::move(message)), m_kind(kind) {}

    /// Which case this is.
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

} // namespace kw::data
