#pragma once

#include <QString>

/// Makes the 24-hex-digit object ids that new rows carry in their "_id" field, laid out like a
/// BSON object id:
///
/// | characters | bytes | content                                                          |
/// |------------|-------|------------------------------------------------------------------|
/// | 1–8        | 4     | seconds since 1970-01-01 of the local date and time read as UTC   |
/// | 9–14       | 3     | machine part, fixed for the run                                   |
/// | 15–18      | 2     | low 16 bits of the calling thread's id                            |
/// | 19–24      | 3     | low 24 bits of a counter raised atomically for every id           |
class TBSONObjectIdGenerator
{
public:
    /// A fresh id: 24 lowercase hexadecimal digits.
    static QString GenId();

    /// The machine part of this run (24 bits).
    static quint32 machinePart();
    /// The machine part an identity text gives: its first six characters read as hexadecimal, or
    /// no value (returns false) when they are not six hexadecimal digits.
    static bool machinePartFromGuid(const QString &guid, quint32 *part);
    /// The machine part a computer name folds to: digits and letters as base-36 digits, others skipped.
    static quint32 foldComputerName(const QString &name);
    /// Lays out an id from its four parts (each cut to its width).
    static QString composeId(quint32 seconds, quint32 machine, quint32 thread, quint32 counter);
    /// Sets the counter (the next id carries \a value + 1); for tests of the wrap-around.
    static void setCounter(quint32 value);
};
