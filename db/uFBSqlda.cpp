/*
 * Converts values to and from the form in which the Firebird client library exchanges them, and
 * owns the memory both sides share. For input, EncodeScalar turns a value into a type and bytes,
 * and BindInput copies these into the descriptor. For output, the library first describes the
 * columns, AllocateOutput then gives them memory, and after a fetch TFBColumn decodes that memory
 * in place. The descriptor holds raw pointers into vectors, so a later AllocateOutput or BindInput
 * replaces what they point to. The decoding methods do not test for null; callers ask IsNull
 * first.
 */
#include "db/uFBSqlda.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/NumberFormatter.h>

#include <cmath>
#include <cstring>

#include "db/uFBClient.h"

namespace {

constexpr double kMjdEpochJulianDay = 2400000.5;
constexpr std::int64_t kTimeUnitsPerSecond = 10000;

// Copies the value's memory in host byte order, the form sqldata takes; T must be trivially
// copyable.
template <typename T>
std::string BytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copying through memcpy avoids alignment and aliasing problems. The size comes from T and not
// from sqllen, so the caller must have matched T to the column type.
template <typename T>
T Read(const XSQLVAR& var) {
  T value;
  std::memcpy(&value, var.sqldata, sizeof value);
  return value;
}

// An exponent of zero or below gives 1, so an unscaled column is divided by 1. Up to 18 the result
// fits in 64 bits.
std::int64_t PowerOfTen(int exponent) {
  std::int64_t result = 1;
  while (exponent-- > 0) result *= 10;
  return result;
}

// Rounds up to whole alignment units: with 16-byte units, 16 bytes take 1 and 17 bytes take 2.
std::size_t Words(std::size_t bytes) {
  return (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
}

}  // namespace

ISC_DATE EncodeDate(const Poco::DateTime& value) {
  // The time of day is dropped first, or an afternoon would round up to the next day. 30 December
  // 1899 gives 2415018.5 - 2400000.5 = 15018.
  const Poco::DateTime midnight(value.year(), value.month(), value.day());
  return static_cast<ISC_DATE>(std::lround(midnight.julianDay() - kMjdEpochJulianDay));
}

// 01:02:03.456789 is 3723 s, so 37230000 + 4560 + 7 = 37234567; the last two microsecond digits
// are lost.
ISC_TIME EncodeTime(const Poco::DateTime& value) {
  const std::int64_t seconds = value.hour() * 3600 + value.minute() * 60 + value.second();
  return static_cast<ISC_TIME>(seconds * kTimeUnitsPerSecond + value.millisecond() * 10 +
                               value.microsecond() / 100);
}

Poco::DateTime DecodeDateTime(ISC_DATE date, ISC_TIME time) {
  const Poco::DateTime day(date + kMjdEpochJulianDay);
  // The reverse split: 37234567 gives 3723 s and 4567 units, which become 456 ms and 700
  // microseconds.
  const ISC_TIME seconds = time / kTimeUnitsPerSecond;
  const ISC_TIME fraction = time % kTimeUnitsPerSecond;
  return Poco::DateTime(day.year(), day.month(), day.day(), seconds / 3600, seconds / 60 % 60,
                        seconds % 60, fraction / 10, fraction % 10 * 100);
}

TFBInput EncodeScalar(const TFBValue& value) {
  using TKind = TFBValue::TKind;
  switch (value.kind) {
    case TKind::kNull:
      return {SQL_TEXT, "", true};
    case TKind::kInteger:
      return {SQL_LONG, BytesOf(static_cast<ISC_LONG>(value.integer))};
    case TKind::kInt64:
      return {SQL_INT64, BytesOf(static_cast<ISC_INT64>(value.integer))};
    case TKind::kDouble:
      return {SQL_DOUBLE, BytesOf(value.number)};
    case TKind::kDate:
      return {SQL_TYPE_DATE, BytesOf(value.stamp.timestamp_date)};
    case TKind::kTime:
      return {SQL_TYPE_TIME, BytesOf(value.stamp.timestamp_time)};
    case TKind::kTimestamp:
      return {SQL_TIMESTAMP, BytesOf(value.stamp)};
    case TKind::kText:
    case TKind::kBlob:
      break;
  }
  throw EFBError("text and blobs need the statement's connection");
}

TFBSqlda::TFBSqlda(int capacity) { Reserve(capacity); }

void TFBSqlda::Reserve(int capacity) {
  storage_.assign(Words(XSQLDA_LENGTH(capacity)), std::max_align_t{});
  XSQLDA* sqlda = Get();
  // The library reads sqln to learn how many entries it may fill and reports the described count
  // in sqld, so the header must be set before a describe.
  sqlda->version = SQLDA_VERSION1;
  sqlda->sqln = static_cast<ISC_SHORT>(capacity);
  sqlda->sqld = 0;
}

void TFBSqlda::Layout(const std::vector<std::size_t>& sizes) {
  std::size_t words = 0;
  for (const std::size_t size : sizes) words += Words(size);
  // Both vectors get their final size before an address is taken; growing them later would leave
  // sqldata and sqlind dangling.
  buffer_.assign(words, std::max_align_t{});
  indicators_.assign(sizes.size(), 0);
  char* data = reinterpret_cast<char*>(buffer_.data());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    XSQLVAR& var = Get()->sqlvar[i];
    var.sqldata = data;
    var.sqlind = &indicators_[i];
    data += Words(sizes[i]) * sizeof(std::max_align_t);
  }
}

void TFBSqlda::AllocateOutput() {
  std::vector<std::size_t> sizes;
  // Count() must not exceed Capacity() here. When a describe reports more columns than fit,
  // Reserve and a second describe come first.
  for (int i = 0; i < Count(); ++i) {
    const XSQLVAR& var = Var(i);
    // The sqllen of a VARCHAR leaves out the two-byte length stored before its text.
    const bool varying = (var.sqltype & ~1) == SQL_VARYING;
    sizes.push_back(static_cast<std::size_t>(var.sqllen) + (varying ? 2 : 0));
  }
  Layout(sizes);
}

void TFBSqlda::BindInput(const std::vector<TFBInput>& inputs) {
  if (static_cast<int>(inputs.size()) > Capacity()) Reserve(static_cast<int>(inputs.size()));
  Get()->sqld = static_cast<ISC_SHORT>(inputs.size());
  std::vector<std::size_t> sizes;
  for (const TFBInput& input : inputs) {
    // sqllen is a signed 16-bit field, so a longer size would turn negative.
    if (input.data.size() > 32767) throw EFBError("a text parameter is longer than 32767 bytes");
    sizes.push_back(input.data.size());
  }
  Layout(sizes);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    XSQLVAR& var = Get()->sqlvar[i];
    // The low bit of sqltype marks the variable as nullable and makes the library look at the
    // indicator.
    var.sqltype = static_cast<ISC_SHORT>(inputs[i].type | 1);
    var.sqlscale = 0;
    var.sqlsubtype = 0;
    var.sqllen = static_cast<ISC_SHORT>(inputs[i].data.size());
    std::memcpy(var.sqldata, inputs[i].data.data(), inputs[i].data.size());
    *var.sqlind = inputs[i].null ? -1 : 0;
  }
}

bool TFBColumn::IsText() const {
  // The low byte of sqlsubtype is the character set; the high byte, masked off below, is the
  // collation.
  const int type = Type();
  // Character set 1 is OCTETS: bytes, not text.
  return (type == SQL_TEXT || type == SQL_VARYING) && (var_.sqlsubtype & 0xFF) != 1;
}

std::string TFBColumn::Bytes() const {
  if (Type() == SQL_VARYING) {
    return std::string(var_.sqldata + 2, Read<std::uint16_t>(var_));
  }
  return std::string(var_.sqldata, static_cast<std::size_t>(var_.sqllen));
}

bool TFBColumn::IsExactNumber() const {
  const int type = Type();
  return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
}

std::int64_t TFBColumn::Unscaled() const {
  switch (Type()) {
    case SQL_SHORT:
      return Read<ISC_SHORT>(var_);
    case SQL_LONG:
      return Read<ISC_LONG>(var_);
    case SQL_INT64:
      return Read<ISC_INT64>(var_);
    default:
      throw EFBError(std::string("column ") + var_.aliasname + " is not an exact number");
  }
}

// Division drops the fraction towards zero: 12345 with scale -2 gives 123, and -199 gives -1.
std::int64_t TFBColumn::Integer() const { return Unscaled() / PowerOfTen(-var_.sqlscale); }

double TFBColumn::Number() const {
  switch (Type()) {
    case SQL_FLOAT:
      return Read<float>(var_);
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return Read<double>(var_);
    default:
      return static_cast<double>(Unscaled()) / static_cast<double>(PowerOfTen(-var_.sqlscale));
  }
}

Poco::DateTime TFBColumn::DateTime() const {
  switch (Type()) {
    case SQL_TYPE_DATE:
      return DecodeDateTime(Read<ISC_DATE>(var_), 0);
    case SQL_TYPE_TIME:
      // A time of day alone lies on day 0 of the system's calendar.
      return DecodeDateTime(EncodeDate(Poco::DateTime(1899, 12, 30)), Read<ISC_TIME>(var_));
    case SQL_TIMESTAMP: {
      const auto stamp = Read<ISC_TIMESTAMP>(var_);
      return DecodeDateTime(stamp.timestamp_date, stamp.timestamp_time);
    }
    default:
      throw EFBError(std::string("column ") + var_.aliasname + " is not a date or time");
  }
}

bool TFBColumn::Boolean() const {
  if (Type() == SQL_BOOLEAN) return Read<unsigned char>(var_) != 0;
  return Integer() != 0;
}

std::string TFBColumn::Format() const {
  const int type = Type();
  if (IsExactNumber()) {
    if (var_.sqlscale == 0) return std::to_string(Integer());
    // Prints as many decimals as the scale has: 1250 with scale -2 gives 12.50.
    return Poco::NumberFormatter::format(Number(), -var_.sqlscale);
  }
  if (type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_D_FLOAT) {
    return Poco::NumberFormatter::format(Number());
  }
  if (type == SQL_TYPE_DATE) return Poco::DateTimeFormatter::format(DateTime(), "%Y-%m-%d");
  if (type == SQL_TYPE_TIME) return Poco::DateTimeFormatter::format(DateTime(), "%H:%M:%S");
  if (type == SQL_TIMESTAMP) {
    return Poco::DateTimeFormatter::format(DateTime(), "%Y-%m-%d %H:%M:%S");
  }
  if (type == SQL_BOOLEAN) return Boolean() ? "True" : "False";
  throw EFBError(std::string("column ") + var_.aliasname + " has a type this module cannot read");
}
