#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <string_view>
#include <vector>

namespace kw::data {

/// What key indexes did: how many slots their lookups and insertions looked at, and what they hold.
struct KeyIndexStats
{
    quint64 lookups = 0;      ///< searches for a key
    quint64 lookupProbes = 0; ///< slots those searches looked at
    quint64 inserts = 0;      ///< rows added
    quint64 insertProbes = 0; ///< slots those additions looked at
    quint64 longestProbe = 0; ///< most slots one search or addition looked at
    size_t keys = 0;          ///< distinct keys held
    size_t rows = 0;          ///< rows held
    size_t capacity = 0;      ///< slots allocated

    KeyIndexStats &operator+=(const KeyIndexStats &other);
};

/// The hash of one key, built column by column. Stored rows and searched values feed it the same
/// way (a number as its stored bits, a text as its bytes), so a key and the row holding it always
/// hash alike. Every column's value goes through a full mixing step: keys that differ only in their
/// high bits (whole-number floats, dates in milliseconds, currency in ten-thousandths) still spread
/// over the whole table. A one-column number key maps to a distinct hash for each distinct value.
class KeyHash
{
public:
    /// A null in this column.
    void addNull() { add(kNullMark); }
    /// An integer column's value (dates, times and currency are stored as integers).
    void addInteger(qint64 value) { add(quint64(value)); }
    /// A float column's value; -0.0 hashes as 0.0, as the two compare equal.
    void addFloat(double value);
    /// A text's (UTF-8, or folded UTF-16 for case-insensitive keys) or a byte column's bytes.
    void addBytes(std::string_view bytes);
    /// The hash of the columns added so far.
    quint64 value() const { return m_hash; }

private:
    static constexpr quint64 kNullMark = 0x6b77'6e75'6c6c'6b65ULL;
    void add(quint64 v);

    quint64 m_hash = 0x9e37'79b9'7f4a'7c15ULL;
};

/// A hash index from keys to rows: open addressing with linear probing over one flat array of
/// (hash, entry) slots, at most half full. A slot holds one distinct key: its only row, or the
/// group of every row sharing that key, so a thousand rows with a null key take one slot and
/// adding another one costs the same as adding a new key. Rows are opaque pointers; the owner
/// says which rows hold the same key.
class KeyIndex
{
public:
    /// An empty index with room for about \a rows distinct keys.
    explicit KeyIndex(size_t rows = 0);
    ~KeyIndex();
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;

    /// Adds \a row under \a hash. \a sameKey(a, b) tells whether rows a and b hold the same key; a
    /// row joins the group of its key.
    template <typename SameKey>
    void insert(quint64 hash, void *row, SameKey &&sameKey);
    /// Removes \a row, held under \a hash; false when it is not there.
    bool erase(quint64 hash, const void *row);
    /// Whether \a row is held under \a hash.
    bool contains(quint64 hash, const void *row) const;
    /// Calls \a visit(rows, count) once for each key held under \a hash (usually one, or none).
    template <typename Visit>
    void forEachKey(quint64 hash, Visit &&visit) const;
    /// Rows held.
    size_t rows() const { return m_rows; }
    /// Counters since the index was built, and its size now.
    KeyIndexStats stats() const;
    /// Empty text, or the first broken invariant of the table itself.
    QString checkSanity() const;

private:
    using Group = std::vector<void *>;
    // An entry is 0 (never used), kTombstone (freed), a row pointer, or a Group pointer with its
    // lowest bit set; rows and groups are heap blocks, so that bit is otherwise always clear.
    struct Slot
    {
        quint64 hash = 0;
        quintptr entry = 0;
    };
    static constexpr quintptr kTombstone = 2;
    static bool isGroup(quintptr entry) { return entry & 1u; }
    static Group *groupOf(quintptr entry) { return reinterpret_cast<Group *>(entry & ~quintptr(1)); }
    static void *firstRow(quintptr entry) { return isGroup(entry) ? groupOf(entry)->front() : reinterpret_cast<void *>(entry); }
    void join(Slot &slot, void *row);
    void grow();
    void placeEntry(quint64 hash, quintptr entry);
    void countProbes(quint64 probes) const
    {
        if (probes > m_stats.longestProbe)
            m_stats.longestProbe = probes;
    }

    std::vector<Slot> m_slots;
    size_t m_keys = 0;   // slots holding a row or a group
    size_t m_filled = 0; // m_keys plus tombstones
    size_t m_rows = 0;
    mutable KeyIndexStats m_stats;
};

template <typename SameKey>
void KeyIndex::insert(quint64 hash, void *row, SameKey &&sameKey)
{
    if ((m_filled + 1) * 2 > m_slots.size())
        grow();
    ++m_stats.inserts;
    const size_t mask = m_slots.size() - 1;
    size_t freeAt = m_slots.size();
    quint64 probes = 0;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        ++probes;
        Slot &slot = m_slots[i];
        if (slot.entry == 0) {
            // The key is not held: a tombstone passed on the way is reused.
            if (freeAt == m_slots.size()) {
                freeAt = i;
                ++m_filled;
            }
            m_slots[freeAt] = Slot{hash, reinterpret_cast<quintptr>(row)};
            ++m_keys;
            break;
        }
        if (slot.entry == kTombstone) {
            if (freeAt == m_slots.size())
                freeAt = i;
            continue;
        }
        if (slot.hash == hash && sameKey(firstRow(slot.entry), row)) {
            join(slot, row);
            break;
        }
    }
    ++m_rows;
    m_stats.insertProbes += probes;
    countProbes(probes);
}

template <typename Visit>
void KeyIndex::forEachKey(quint64 hash, Visit &&visit) const
{
    ++m_stats.lookups;
    if (m_slots.empty())
        return;
    const size_t mask = m_slots.size() - 1;
    quint64 probes = 0;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        ++probes;
        const Slot &slot = m_slots[i];
        if (slot.entry == 0)
            break;
        if (slot.entry == kTombstone || slot.hash != hash)
            continue;
        if (isGroup(slot.entry)) {
            const Group *g = groupOf(slot.entry);
            visit(g->data(), g->size());
        } else {
            void *const row = reinterpret_cast<void *>(slot.entry);
            visit(&row, size_t(1));
        }
    }
    m_stats.lookupProbes += probes;
    countProbes(probes);
}

} // namespace kw::data
