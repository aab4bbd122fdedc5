#pragma once

#include <QString>

#include <memory>

namespace kw::data {
class MemTable;
}

namespace kw::bench {

/// One generated day-25 student: what a ticket prints.
struct TicketRow
{
    QString name, gender, school, className, kh, room, seat;
};

/// The generated student \a index (0-based), the same on every call.
TicketRow ticketRow(int index);
/// A table of \a count generated students with the fields the ticket template reads, open on row 1.
std::unique_ptr<data::MemTable> ticketTable(int count);
/// The one-record school table of the generated students.
std::unique_ptr<data::MemTable> schoolTable();

} // namespace kw::bench
