#pragma once

#include <QtGlobal>

namespace kw::rpc::wire {

// CBOR tags of the protocol. 1 and 4 are the standard epoch date-time and decimal fraction; the others
// are our own, taken from the first-come-first-served range so they never clash with a registered tag.
inline constexpr quint64 kTagEpochDateTime = 1;
inline constexpr quint64 kTagDecimalFraction = 4;
inline constexpr quint64 kTagString8 = 47001;
inline constexpr quint64 kTagException = 47002;
inline constexpr quint64 kTagRecordSet = 47003;
inline constexpr quint64 kTagDelta = 47004;

/// Currency travels as a decimal fraction with this exponent: ten-thousandths.
inline constexpr qint64 kCurrencyExponent = -4;

/// Date-times outside years 1..9999 are refused (milliseconds since 1970).
inline constexpr qint64 kMinDateTimeMs = -62135596800000LL;
inline constexpr qint64 kMaxDateTimeMs = 253402300799999LL;

} // namespace kw::rpc::wire
