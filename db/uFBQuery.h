// Query objects: statement text with named parameters, run on one slot's attachment.
#pragma once

#include <Poco/DateTime.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/uFBConnection.h"
#include "db/uFBParams.h"
#include "db/uFBSqlda.h"

class TFBQuery;

/// The statement text of a query, added line by line.
class TFBSQLText {
 public:
  void Add(const std::string& line);
  void Clear();
  /// The lines joined by line breaks.
  const std::string& Text() const { return text_; }
  /// Changes with every change of the text.
  std::uint64_t Revision() const { return revision_; }

 private:
  std::string text_;
  std::uint64_t revision_ = 0;
};

/// A named parameter. A parameter never set is NULL. Text is UTF-8; a blob is raw bytes.
class TFBParam {
 public:
  explicit TFBParam(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  const TFBValue& Value() const { return value_; }

  void SetNull();
  void SetInteger(std::int32_t value);
  void SetInt64(std::int64_t value);
  void SetDouble(double value);
  void SetString(const std::string& utf8);
  void SetDate(const Poco::DateTime& value);
  void SetTime(const Poco::DateTime& value);
  void SetTimestamp(const Poco::DateTime& value);
  void SetBlob(const std::string& bytes);

 private:
  std::string name_;
  TFBValue value_;
};

/// A column of the query's current row. Valid while the query keeps its statement; a blob can
/// be read while the cursor is open.
class TFBField {
 public:
  TFBField(const TFBQuery& query, int index, std::string name)
      : query_(query), index_(index), name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  bool IsNull() const;
  /// Text in UTF-8: text and text blobs converted from the connection's code page, numbers and
  /// dates formatted, bytes as they are; NULL gives "".
  std::string AsString() const;
  /// Numbers (scaled ones truncated) and numeric text; NULL gives 0. Other values throw EFBError.
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  /// A date, time or timestamp; NULL gives 30.12.1899 00:00.
  Poco::DateTime AsDateTime() const;
  /// The raw bytes of a blob or text column.
  std::string AsBlob() const;

 private:
  TFBColumn Column() const;

  const TFBQuery& query_;
  int index_;
  std::string name_;
};

/// A statement on one slot. A run borrows an attachment of the slot for its life (a cursor's
/// until it is closed; a statement kept by Prepare keeps it until Unprepare), and the thread's
/// other queries share that attachment meanwhile. ExecSQL runs in a transaction of its own,
/// committed when the statement has run. Open runs a plain SELECT of a pool in the attachment's
/// reused read-only transaction (one whose rows hold blobs, or that reads the monitoring tables,
/// in a short read-only one of its own: a blob of a collected record version cannot be read from
/// a long-lived transaction, and the monitoring tables stay as its first look found them), any
/// other statement in a transaction of its own, committed when the cursor is closed (Close, a
/// new run or destruction). An attachment's mutex is held only around each call into the client
/// library. A statement that was not prepared by Prepare is prepared for one run, and freed after
/// it or, when it is a SELECT, INSERT, UPDATE or DELETE on a pool, kept on the attachment for the
/// next query of the same text. One thread uses a query at a time; it must not outlive its
/// connection.
class TFBQuery {
 public:
  explicit TFBQuery(TFBConnection& connection);
  ~TFBQuery();
  TFBQuery(const TFBQuery&) = delete;
  TFBQuery& operator=(const TFBQuery&) = delete;

  TFBSQLText SQL;

  /// The attachment the query runs on.
  TFBConnection& Connection() const { return connection_; }

  /// Whether ":name" in the text is a parameter (on by default); off for PSQL blocks whose
  /// variables carry colons.
  void SetParamCheck(bool check);
  /// The parameter of that name (letter case ignored); throws EFBError when the text has none.
  TFBParam& ParamByName(const std::string& name);

  /// Prepares the statement so that it serves many runs, until Unprepare or a change of the text.
  void Prepare();
  void Unprepare();
  bool Prepared() const { return kept_prepared_ && statement_ != 0; }

  /// Runs a statement that returns rows and fetches the first; throws EFBError.
  void Open();
  /// Closes the cursor and commits its transaction.
  void Close();
  bool Active() const { return transaction_ != nullptr; }
  /// Whether the cursor is past the last row.
  bool Eof() const { return eof_; }
  void Next();

  /// Runs a statement that returns no rows (or one, from RETURNING), and commits; throws EFBError.
  void ExecSQL();
  /// The same inside the caller's transaction, which the caller commits or rolls back; a failed
  /// statement leaves the transaction's other work as it was. The transaction must be one of the
  /// attachment that this thread's lease of the slot gives (throws EFBError otherwise).
  void ExecSQL(TFBTransaction& transaction);

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const TFBField& Field(int index) const { return fields_.at(index); }
  /// The field of that name (letter case ignored); throws EFBError when there is none.
  const TFBField& FieldByName(const std::string& name) const;

 private:
  friend class TFBField;

  void Parse();
  TFBLease& Lease();
  void EndLease() noexcept;
  std::unique_ptr<TFBTransaction> CursorTransaction(TFBLease& lease);
  bool FetchesBlobs() const;
  void EnsurePrepared(TFBTransaction& transaction);
  void CloseCursor() noexcept;
  void Release() noexcept;
  void Execute(TFBTransaction& transaction, bool singleton);
  TFBInput Encode(const TFBValue& value, TFBTransaction& transaction);
  ISC_QUAD WriteBlob(const std::string& bytes, TFBTransaction& transaction);
  std::string ReadBlob(const ISC_QUAD& id) const;
  void Fetch();
  void EndRun() noexcept;

  TFBConnection& connection_;
  bool param_check_ = true;
  TFBParsedSQL parsed_;
  std::vector<TFBParam> params_;
  std::uint64_t parsed_revision_ = ~std::uint64_t{0};
  bool plain_select_ = false;
  bool reads_monitoring_ = false;
  bool keepable_ = false;

  // The borrowed attachment, while a statement or a cursor lives on it.
  std::optional<TFBLease> lease_;
  isc_stmt_handle statement_ = 0;
  std::uint64_t prepared_revision_ = 0;
  bool kept_prepared_ = false;
  // The text the statement was prepared from, when the attachment keeps it after the run.
  std::string keep_as_;
  bool cursor_open_ = false;

  TFBSqlda input_;
  TFBSqlda output_;
  std::vector<TFBField> fields_;
  std::unique_ptr<TFBTransaction> transaction_;
  bool eof_ = true;
};
