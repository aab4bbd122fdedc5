/*
 * Implements KeyHash and KeyIndex. KeyHash folds each column value into a running 64-bit hash
 * through mix64. The index keeps a power-of-two array of slots, probes linearly from hash & mask,
 * and turns a slot into a heap-allocated group when a second row with the same key arrives.
 * Erasing leaves tombstones, which count toward the half-full limit until grow rebuilds the array
 * from live entries; the destructor frees any groups still held.
 */
#include "KeyIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace kw::data {

namespace {

// The finishing step of SplitMix64: every input bit reaches every output bit, and it is a
// bijection, so distinct one-column number keys never share a hash.
quint64 mix64(quint64 x)
{
    x ^= x >> 30;
    x *= 0xbf58'476d'1ce4'e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d0'49bb'1331'11ebULL;
    x ^= x >> 31;
    return x;
}

constexpr size_t kSmallestTable = 16;

} // namespace

KeyIndexStats &KeyIndexStats::operator+=(const KeyIndexStats &other)
{
    lookups += other.lookups;
    lookupProbes += other.lookupProbes;
    inserts += other.inserts;
    insertProbes += other.insertProbes;
    longestProbe = std::max(longestProbe, other.longestProbe);
    keys += other.keys;
    rows += other.rows;
    capacity += other.capacity;
    return *this;
}

void KeyHash::add(quint64 v)
{
    m_hash = mix64(m_hash + v);
}

void KeyHash::addFloat(double value)
{
    // -0.0 == 0.0 holds, so -0.0 becomes +0.0 here. Their bit patterns differ and would otherwise
    // hash apart.
    const double one = value == 0.0 ? 0.0 : value;
    quint64 bits;
    std::memcpy(&bits, &one, 8);
    add(bits);
}

void KeyHash::addBytes(std::string_view bytes)
{
    // Texts are first reduced by the standard string hash, so unlike one-column numbers, two
    // different texts can share a hash. The sameKey check in insert tells them apart.
    add(quint64(std::hash<std::string_view>{}(bytes)));
}

KeyIndex::KeyIndex(size_t rows)
{
    // A power of two, at least 16 and above twice the requested rows, so the table starts under
    // half full. For example, 10 rows gives bit_ceil(21) = 32 slots.
    m_slots.resize(std::max(kSmallestTable, std::bit_ceil(rows * 2 + 1)));
}

KeyIndex::~KeyIndex()
{
    for (const Slot &s : m_slots) {
        if (isGroup(s.entry))
            delete groupOf(s.entry);
    }
}

// The second row of a key turns the single row into a two-row group and tags the pointer's low
// bit; later rows are appended.
void KeyIndex::join(Slot &slot, void *row)
{
    if (isGroup(slot.entry)) {
        groupOf(slot.entry)->push_back(row);
        return;
    }
    auto *g = new Group{reinterpret_cast<void *>(slot.entry), row};
    slot.entry = reinterpret_cast<quintptr>(g) | 1u;
}

void KeyIndex::grow()
{
    // Sized from the keys alone: tombstones are dropped, and a table that only churns keeps its size.
    std::vector<Slot> old = std::move(m_slots);
    // With 20 keys this gives bit_ceil(84) = 128 slots, about a sixth full, leaving room before
    // the half-full check in insert calls grow again.
    m_slots.assign(std::max(kSmallestTable, std::bit_ceil((m_keys + 1) * 4)), Slot{});
    m_filled = m_keys;
    for (const Slot &s : old) {
        if (s.entry != 0 && s.entry != kTombstone)
            placeEntry(s.hash, s.entry);
    }
}

// Called only by grow on a fresh array without tombstones, so the first empty slot is the place
// and no key is compared.
void KeyIndex::placeEntry(quint64 hash, quintptr entry)
{
    const size_t mask = m_slots.size() - 1;
    size_t i = size_t(hash) & mask;
    while (m_slots[i].entry != 0)
        i = (i + 1) & mask;
    m_slots[i] = Slot{hash, entry};
}

bool KeyIndex::erase(quint64 hash, const void *row)
{
    if (m_slots.empty())
        return false;
    const size_t mask = m_slots.size() - 1;
    // Stops only at a never-used slot. Tombstones are stepped over because the row may lie past
    // one.
    for (size_t i = size_t(hash) & mask; m_slots[i].entry != 0; i = (i + 1) & mask) {
        Slot &slot = m_slots[i];
        if (slot.entry == kTombstone || slot.hash != hash)
            continue;
        if (!isGroup(slot.entry)) {
            if (reinterpret_cast<const void *>(slot.entry) != row)
                continue;
            // A tombstone rather than 0, so searches for entries placed past this slot still reach
            // them. m_filled stays as it was.
            slot.entry = kTombstone;
            --m_keys;
            --m_rows;
            return true;
        }
        Group *g = groupOf(slot.entry);
        // The rows changed most often are the ones added last: search from the back.
        const auto it = std::find(g->rbegin(), g->rend(), row);
        if (it == g->rend())
            continue;
        *it = g->back();
        g->pop_back();
        // A group always holds two rows or more. When one is left, it goes back into the slot
        // untagged and the group is freed.
        if (g->size() == 1) {
            slot.entry = reinterpret_cast<quintptr>(g->front());
            delete g;
        }
        --m_rows;
        return true;
    }
    return false;
}

bool KeyIndex::contains(quint64 hash, const void *row) const
{
    // Not counted in the statistics: sanity checks call it for every row.
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(hash) & mask; m_slots[i].entry != 0; i = (i + 1) & mask) {
        const Slot &slot = m_slots[i];
        if (slot.entry == kTombstone || slot.hash != hash)
            continue;
        if (!isGroup(slot.entry)) {
            if (reinterpret_cast<const void *>(slot.entry) == row)
                return true;
        } else if (const Group *g = groupOf(slot.entry); std::find(g->begin(), g->end(), row) != g->end()) {
            return true;
        }
    }
    return false;
}

KeyIndexStats KeyIndex::stats() const
{
    KeyIndexStats s = m_stats;
    s.keys = m_keys;
    s.rows = m_rows;
    s.capacity = m_slots.size();
    return s;
}

QString KeyIndex::checkSanity() const
{
    if (!std::has_single_bit(m_slots.size()))
        return QStringLiteral("key index size %1 is not a power of two").arg(m_slots.size());
    if (m_filled * 2 > m_slots.size())
        return QStringLiteral("key index is over half full");
    size_t keys = 0, filled = 0, rows = 0;
    for (const Slot &s : m_slots) {
        if (s.entry == 0)
            continue;
        ++filled;
        if (s.entry == kTombstone)
            continue;
        ++keys;
        if (isGroup(s.entry)) {
            const Group *g = groupOf(s.entry);
            if (g->size() < 2)
                return QStringLiteral("a key group holds %1 rows").arg(g->size());
            rows += g->size();
        } else {
            ++rows;
        }
    }
    if (keys != m_keys || filled != m_filled || rows != m_rows)
        return QStringLiteral("key index counts %1 keys, %2 filled, %3 rows; holds %4, %5, %6")
            .arg(m_keys).arg(m_filled).arg(m_rows).arg(keys).arg(filled).arg(rows);
    return QString();
}

} // namespace kw::data
