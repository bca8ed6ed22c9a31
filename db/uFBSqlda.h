// Statement values and the XSQLDA buffers that carry them to and from the client library.
#pragma once

#include <Poco/DateTime.h>
#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// A typed parameter value. Text is UTF-8; a blob is raw bytes; dates and times are kept in
/// Firebird's own form.
struct TFBValue {
  enum class TKind { kNull, kInteger, kInt64, kDouble, kText, kBlob, kDate, kTime, kTimestamp };

  TKind kind = TKind::kNull;
  std::int64_t integer = 0;
  double number = 0;
  std::string bytes{};
  ISC_TIMESTAMP stamp{};
};

/// One input variable as the client library takes it: its type and its data bytes (text in the
/// connection's code page, a blob as its id).
struct TFBInput {
  ISC_SHORT type = SQL_TEXT;
  std::string data;
  bool null = false;
};

/// The input form of a value that is neither text nor blob (those need the connection).
TFBInput EncodeScalar(const TFBValue& value);

/// An XSQLDA with room for a number of variables, and the data buffers its variables point to.
class TFBSqlda {
 public:
  explicit TFBSqlda(int capacity = 1);
  TFBSqlda(const TFBSqlda&) = delete;
  TFBSqlda& operator=(const TFBSqlda&) = delete;

  /// Room for `capacity` variables; the described ones are lost.
  void Reserve(int capacity);
  int Capacity() const { return Get()->sqln; }
  XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(storage_.data()); }
  const XSQLDA* Get() const { return reinterpret_cast<const XSQLDA*>(storage_.data()); }
  int Count() const { return Get()->sqld; }
  const XSQLVAR& Var(int i) const { return Get()->sqlvar[i]; }

  /// Gives every described variable a data buffer and an indicator, as the library fills them.
  void AllocateOutput();
  /// Describes one input variable per entry of `inputs`, in order.
  void BindInput(const std::vector<TFBInput>& inputs);

 private:
  // Lays out one aligned data area per variable of the given sizes and points them there.
  void Layout(const std::vector<std::size_t>& sizes);

  std::vector<std::max_align_t> storage_;
  std::vector<std::max_align_t> buffer_;
  std::vector<ISC_SHORT> indicators_;
};

/// Firebird's day numbers (days since 17 November 1858) and times (1/10000 s since midnight).
ISC_DATE EncodeDate(const Poco::DateTime& value);
ISC_TIME EncodeTime(const Poco::DateTime& value);
Poco::DateTime DecodeDateTime(ISC_DATE date, ISC_TIME time);

/// Reads a column value of a fetched row; `blob_reader` reads a blob by its id.
class TFBColumn {
 public:
  explicit TFBColumn(const XSQLVAR& var) : var_(var) {}

  bool IsNull() const { return (var_.sqltype & 1) != 0 && *var_.sqlind < 0; }
  int Type() const { return var_.sqltype & ~1; }
  bool IsBlob() const { return Type() == SQL_BLOB; }
  bool IsTextBlob() const { return IsBlob() && var_.sqlsubtype == 1; }
  /// Whether the column carries text in the connection's code page (not OCTETS bytes).
  bool IsText() const;

  /// Raw bytes of a text column (CHAR keeps its padding).
  std::string Bytes() const;
  ISC_QUAD BlobId() const { return *reinterpret_cast<const ISC_QUAD*>(var_.sqldata); }
  /// The value of an exact or approximate number column, with its scale applied.
  double Number() const;
  /// The integer value of an exact number column (scale applied by truncation), else throws.
  std::int64_t Integer() const;
  bool IsExactNumber() const;
  Poco::DateTime DateTime() const;
  bool Boolean() const;
  /// The value as text for columns that are neither text nor blob (numbers, dates).
  std::string Format() const;

 private:
  std::int64_t Unscaled() const;

  const XSQLVAR& var_;
};
