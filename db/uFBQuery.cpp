/*
 * Runs a statement on a borrowed attachment, sends parameter values to it and decodes the rows it
 * returns. A run goes through Parse, EnsurePrepared and Execute, then Fetch when a cursor is
 * wanted; fields read the shared output buffer only when asked for a value. The revision number of
 * the text tells Parse and EnsurePrepared whether their earlier work still holds. Teardown has a
 * fixed order, cursor, statement, transaction, lease, because the first three live on the
 * attachment that the lease lends. EndRun does this for an open cursor and starts each new run.
 */
#include "db/uFBQuery.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace {

constexpr unsigned short kDialect = 3;
// Blobs are read and written in pieces of at most this size, which must fit the unsigned short
// lengths of the segment calls.
constexpr unsigned short kSegmentSize = 32768;
constexpr int kOutputCapacity = 16;

std::string Trimmed(const std::string& text) {
  // Only spaces are cut, such as the padding of a CHAR value. Text made of nothing but spaces
  // gives an empty string, and begin is then not used.
  const std::size_t end = text.find_last_not_of(' ');
  const std::size_t begin = text.find_first_not_of(' ');
  return end == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::int64_t ParseInteger(const std::string& text, const std::string& field) {
  Poco::Int64 value = 0;
  if (!Poco::NumberParser::tryParse64(Trimmed(text), value)) {
    throw EFBError("field " + field + " holds no integer: " + text);
  }
  return value;
}

// A statement that only reads: a SELECT that locks nothing. Anything else (or anything unsure)
// runs in a transaction that may write.
bool IsPlainSelect(const std::string& upper) {
  // The text must open with the word itself: one that starts with a comment or a WITH clause gives
  // false and so gets a transaction that may write.
  const std::size_t begin = upper.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos || upper.compare(begin, 6, "SELECT") != 0) return false;
  return upper.find("WITH LOCK") == std::string::npos &&
         upper.find("FOR UPDATE") == std::string::npos;
}

// A statement that changes rows at most, never the schema.
bool IsKeepable(const std::string& upper) {
  const std::size_t begin = upper.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  const std::string_view text = std::string_view(upper).substr(begin);
  for (const std::string_view keyword : {"SELECT", "INSERT", "UPDATE", "DELETE"}) {
    // The character after the keyword must not continue the word, so UPDATED does not pass for
    // UPDATE.
    if (text.substr(0, keyword.size()) == keyword &&
        (text.size() == keyword.size() ||
         !std::isalnum(static_cast<unsigned char>(text[keyword.size()])))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void TFBSQLText::Add(const std::string& line) {
  if (!text_.empty()) text_ += '\n';
  text_ += line;
  ++revision_;
}

void TFBSQLText::Clear() {
  // The revision rises even if the same text is added again afterwards, so the next use parses and
  // prepares anew.
  text_.clear();
  ++revision_;
}

void TFBParam::SetNull() { value_ = TFBValue(); }

void TFBParam::SetInteger(std::int32_t value) {
  // Here and in the setters below the whole value is replaced, so nothing of an earlier kind, such
  // as the bytes of a string, stays behind.
  value_ = {.kind = TFBValue::TKind::kInteger, .integer = value};
}

void TFBParam::SetInt64(std::int64_t value) {
  value_ = {.kind = TFBValue::TKind::kInt64, .integer = value};
}

void TFBParam::SetDouble(double value) {
  value_ = {.kind = TFBValue::TKind::kDouble, .number = value};
}

void TFBParam::SetString(const std::string& utf8) {
  value_ = {.kind = TFBValue::TKind::kText, .bytes = utf8};
}

void TFBParam::SetBlob(const std::string& bytes) {
  value_ = {.kind = TFBValue::TKind::kBlob, .bytes = bytes};
}

void TFBParam::SetDate(const Poco::DateTime& value) {
  value_ = {.kind = TFBValue::TKind::kDate, .stamp = {EncodeDate(value), 0}};
}

void TFBParam::SetTime(const Poco::DateTime& value) {
  value_ = {.kind = TFBValue::TKind::kTime, .stamp = {0, EncodeTime(value)}};
}

void TFBParam::SetTimestamp(const Poco::DateTime& value) {
  value_ = {.kind = TFBValue::TKind::kTimestamp, .stamp = {EncodeDate(value), EncodeTime(value)}};
}

// The view is built anew on each call, because EnsurePrepared may reserve another output buffer
// and each fetch overwrites the row.
TFBColumn TFBField::Column() const { return TFBColumn(query_.output_.Var(index_)); }

bool TFBField::IsNull() const { return Column().IsNull(); }

std::string TFBField::AsString() const {
  const TFBColumn column = Column();
  if (column.IsNull()) return "";
  if (column.IsText()) return query_.connection_.FromDb(column.Bytes());
  if (column.IsTextBlob()) return query_.connection_.FromDb(AsBlob());
  // Text columns that IsText did not accept get here and are returned as raw bytes, without
  // conversion from the code page.
  if (column.IsBlob() || column.Type() == SQL_TEXT || column.Type() == SQL_VARYING) {
    return AsBlob();
  }
  return column.Format();
}

std::int32_t TFBField::AsInteger() const { return static_cast<std::int32_t>(AsInt64()); }

std::int64_t TFBField::AsInt64() const {
  const TFBColumn column = Column();
  if (column.IsNull()) return 0;
  if (column.IsExactNumber()) return column.Integer();
  if (column.Type() == SQL_BOOLEAN) return column.Boolean() ? 1 : 0;
  if (column.IsText() || column.IsTextBlob()) return ParseInteger(AsString(), name_);
  // Floating values are rounded, halves away from zero: 2.5 gives 3 and -2.5 gives -3. Exact
  // numbers have returned above.
  return std::llround(AsDouble());
}

double TFBField::AsDouble() const {
  const TFBColumn column = Column();
  if (column.IsNull()) return 0;
  if (column.IsText() || column.IsTextBlob()) {
    double value = 0;
    if (!Poco::NumberParser::tryParseFloat(Trimmed(AsString()), value)) {
      throw EFBError("field " + name_ + " holds no number");
    }
    return value;
  }
  return column.Number();
}

// Going through AsInt64 makes NULL false, and also a floating 0.4, which rounds to 0.
bool TFBField::AsBoolean() const { return AsInt64() != 0; }

Poco::DateTime TFBField::AsDateTime() const {
  const TFBColumn column = Column();
  if (column.IsNull()) return Poco::DateTime(1899, 12, 30);
  return column.DateTime();
}

std::string TFBField::AsBlob() const {
  const TFBColumn column = Column();
  if (column.IsNull()) return "";
  if (column.IsBlob()) return query_.ReadBlob(column.BlobId());
  return column.Bytes();
}

TFBQuery::TFBQuery(TFBConnection& connection) : connection_(connection) {}

// EndRun leaves a statement kept by Prepare alone, so Release must follow it, and both need the
// lease that is given up last.
TFBQuery::~TFBQuery() {
  EndRun();
  Release();
  lease_.reset();
}

void TFBQuery::SetParamCheck(bool check) {
  if (check == param_check_) return;
  param_check_ = check;
  // The text and its revision are unchanged, so this impossible revision is what makes Parse run
  // again. Unprepare does the same for the statement, which EnsurePrepared would otherwise reuse.
  parsed_revision_ = ~std::uint64_t{0};
  Unprepare();
}

void TFBQuery::Parse() {
  if (parsed_revision_ == SQL.Revision()) return;
  parsed_ = param_check_ ? TranslateNamedParams(SQL.Text()) : TFBParsedSQL{SQL.Text(), {}, {}};
  const std::string upper = UpperAscii(parsed_.sql);
  plain_select_ = IsPlainSelect(upper);
  keepable_ = IsKeepable(upper);
  // The engine keeps one snapshot of the monitoring tables per transaction.
  reads_monitoring_ = upper.find("MON$") != std::string::npos;
  // Values of names that the new text keeps stay set.
  std::vector<TFBParam> params;
  for (const std::string& name : parsed_.names) {
    const auto old = std::find_if(params_.begin(), params_.end(),
                                  [&](const TFBParam& p) { return SameName(p.Name(), name); });
    params.push_back(old == params_.end() ? TFBParam(name) : *old);
  }
  params_ = std::move(params);
  parsed_revision_ = SQL.Revision();
}

// Parsing first lets values be set before the statement is prepared. The reference holds until a
// changed text is parsed, since Parse then replaces the whole vector.
TFBParam& TFBQuery::ParamByName(const std::string& name) {
  Parse();
  const auto found = std::find_if(params_.begin(), params_.end(),
                                  [&](const TFBParam& p) { return SameName(p.Name(), name); });
  if (found == params_.end()) throw EFBError("Parameter " + name + " not found");
  return *found;
}

TFBLease& TFBQuery::Lease() {
  if (lease_ && !lease_->Attachment().Live()) {
    // The attachment is gone (closed, or its server lost): a fresh one serves the next run.
    EndRun();
    // A kept statement survives EndRun, but its handle means nothing on another attachment.
    // Release forgets it while kept_prepared_ stays set, so EnsurePrepared makes a new one that is
    // kept in turn.
    Release();
    lease_.reset();
  }
  if (!lease_) lease_.emplace(connection_.Acquire());
  return *lease_;
}

void TFBQuery::EndLease() noexcept {
  // The lease stays as long as a kept statement, an open transaction or a statement handle depends
  // on its attachment. Callers therefore clear those first.
  if (!kept_prepared_ && !transaction_ && statement_ == 0) lease_.reset();
}

void TFBQuery::Prepare() {
  EndRun();
  try {
    TFBLease& lease = Lease();
    auto transaction =
        lease.ReusesReads()
            ? std::make_unique<TFBTransaction>(lease.Attachment(), lease.ReadRefresh())
            : std::make_unique<TFBTransaction>(lease.Attachment(), TFBTransactionKind::kWrite);
    EnsurePrepared(*transaction);
    // The statement belongs to the attachment and outlives this transaction, which was needed only
    // for preparing.
    transaction->Commit();
  } catch (...) {
    kept_prepared_ = false;
    Release();
    EndLease();
    throw;
  }
  kept_prepared_ = true;
}

void TFBQuery::Unprepare() {
  EndRun();
  Release();
  kept_prepared_ = false;
  EndLease();
}

// Leaves statement_, output_ and fields_ matching the current text. The caller must have taken the
// lease already. Open reaches this twice, from CursorTransaction and from Execute, and the second
// call returns at once.
void TFBQuery::EnsurePrepared(TFBTransaction& transaction) {
  Parse();
  if (statement_ != 0 && prepared_revision_ == SQL.Revision()) return;
  Release();
  std::string text = connection_.ToDb(parsed_.sql);
  // Until the new statement is ready no revision matches, so a handle left by a failed prepare is
  // not mistaken for a usable one.
  prepared_revision_ = ~std::uint64_t{0};
  output_.Reserve(kOutputCapacity);
  TFBAttachment& attachment = transaction.Attachment();
  const bool keep = keepable_ && lease_->KeepsStatements();
  if (keep) statement_ = attachment.TakeStatement(text);
  attachment.Call([&](const TFBApi& api, isc_db_handle* db, ISC_STATUS* status) -> ISC_STATUS {
    // A statement taken from the attachment is already prepared, but this query's output_ knows
    // nothing of its columns, so they are described again.
    if (statement_ != 0) {
      if (api.isc_dsql_describe(status, &statement_, kDialect, output_.Get()) != 0) {
        return status[1];
      }
    } else {
      if (api.isc_dsql_allocate_statement(status, db, &statement_) != 0) return status[1];
      if (api.isc_dsql_prepare(status, transaction.Handle(), &statement_, 0, text.c_str(), kDialect,
                               output_.Get()) != 0) {
        return status[1];
      }
    }
    // With 20 columns and room for 16, the first description reports 20 but fills only 16. The
    // area is enlarged and the statement described once more.
    if (output_.Count() <= output_.Capacity()) return 0;
    output_.Reserve(output_.Count());
    return api.isc_dsql_describe(status, &statement_, kDialect, output_.Get());
  });
  prepared_revision_ = SQL.Revision();
  // Set only after success, so that Release drops a statement whose preparation failed instead of
  // handing it to the attachment.
  if (keep) keep_as_ = std::move(text);
  output_.AllocateOutput();
  fields_.clear();
  for (int i = 0; i < output_.Count(); ++i) {
    const XSQLVAR& var = output_.Var(i);
    fields_.emplace_back(*this, i,
                         connection_.FromDb(std::string(var.aliasname, var.aliasname_length)));
  }
}

void TFBQuery::CloseCursor() noexcept {
  if (!cursor_open_ || !lease_) return;
  // Cleared before the call, so the cursor is closed once even if the call fails. DSQL_close ends
  // the cursor but leaves the statement prepared.
  cursor_open_ = false;
  lease_->Attachment().TryCall([&](const TFBApi& api, isc_db_handle*, ISC_STATUS* status) {
    return api.isc_dsql_free_statement(status, &statement_, DSQL_close);
  });
}

void TFBQuery::Release() noexcept {
  if (statement_ == 0) return;
  // A statement lives on the attachment of the lease it was made under.
  if (lease_ && !keep_as_.empty()) {
    // The next query of this text will execute the statement, which must not still have a cursor
    // open. DSQL_drop below needs no such step, as it frees the cursor too.
    CloseCursor();
    lease_->Attachment().KeepStatement(keep_as_, statement_);
  } else if (lease_) {
    lease_->Attachment().TryCall([&](const TFBApi& api, isc_db_handle*, ISC_STATUS* status) {
      return api.isc_dsql_free_statement(status, &statement_, DSQL_drop);
    });
  }
  statement_ = 0;
  keep_as_.clear();
  cursor_open_ = false;
}

TFBInput TFBQuery::Encode(const TFBValue& value, TFBTransaction& transaction) {
  if (value.kind == TFBValue::TKind::kText) return {SQL_TEXT, connection_.ToDb(value.bytes)};
  if (value.kind == TFBValue::TKind::kBlob) {
    // The parameter carries only the blob's id, so the content is written first, in the same
    // transaction that will run the statement.
    const ISC_QUAD id = WriteBlob(value.bytes, transaction);
    return {SQL_BLOB, std::string(reinterpret_cast<const char*>(&id), sizeof id)};
  }
  return EncodeScalar(value);
}

ISC_QUAD TFBQuery::WriteBlob(const std::string& bytes, TFBTransaction& transaction) {
  ISC_QUAD id{};
  transaction.Attachment().Call([&](const TFBApi& api, isc_db_handle* db,
                                    ISC_STATUS* status) -> ISC_STATUS {
    isc_blob_handle blob = 0;
    if (api.isc_create_blob2(status, db, transaction.Handle(), &blob, &id, 0, nullptr) != 0) {
      return status[1];
    }
    // 70000 bytes go out as 32768, 32768 and 4464. Empty input writes no segment and leaves an
    // empty blob.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kSegmentSize) {
      const auto length =
          static_cast<unsigned short>(std::min<std::size_t>(kSegmentSize, bytes.size() - offset));
      if (api.isc_put_segment(status, &blob, length, bytes.data() + offset) != 0) {
        // A separate status array keeps the error of the failed write from being overwritten by
        // the cancel.
        ISC_STATUS_ARRAY ignored{};
        api.isc_cancel_blob(ignored, &blob);
        return status[1];
      }
    }
    return api.isc_close_blob(status, &blob);
  });
  return id;
}

std::string TFBQuery::ReadBlob(const ISC_QUAD& id) const {
  if (!transaction_) throw EFBError("a blob can be read only while the cursor is open");
  std::string bytes;
  ISC_QUAD blob_id = id;
  transaction_->Attachment().Call([&](const TFBApi& api, isc_db_handle* db,
                                      ISC_STATUS* status) -> ISC_STATUS {
    isc_blob_handle blob = 0;
    if (api.isc_open_blob2(status, db, transaction_->Handle(), &blob, &blob_id, 0, nullptr) != 0) {
      return status[1];
    }
    char segment[kSegmentSize];
    for (;;) {
      unsigned short length = 0;
      const ISC_STATUS result =
          api.isc_get_segment(status, &blob, &length, sizeof segment, segment);
      // isc_segment is no failure: the segment is longer than the buffer and its rest comes with
      // the next call. One of 40000 bytes arrives as 32768 and 7232.
      if (result != 0 && status[1] != isc_segment) break;
      bytes.append(segment, length);
    }
    // The loop ends both at the end of the blob and on an error; only the former goes on to the
    // normal close.
    if (status[1] != isc_segstr_eof) {
      ISC_STATUS_ARRAY ignored{};
      api.isc_close_blob(ignored, &blob);
      return status[1];
    }
    return api.isc_close_blob(status, &blob);
  });
  return bytes;
}

void TFBQuery::Execute(TFBTransaction& transaction, bool singleton) {
  EnsurePrepared(transaction);
  std::vector<TFBInput> inputs;
  inputs.reserve(parsed_.positions.size());
  // Each "?" needs its own input, so positions 0, 1, 0 give three inputs from two parameters.
  // Parse keeps params_ in the order of the names, which makes the index valid for both.
  for (const int index : parsed_.positions) {
    inputs.push_back(Encode(params_[index].Value(), transaction));
  }
  input_.BindInput(inputs);
  const XSQLDA* in = inputs.empty() ? nullptr : input_.Get();
  // A single row, as from RETURNING, is delivered by the execute call itself; for a cursor the
  // output stays null and Fetch collects the rows.
  const XSQLDA* out = singleton && output_.Count() > 0 ? output_.Get() : nullptr;
  transaction.Attachment().Call([&](const TFBApi& api, isc_db_handle*, ISC_STATUS* status) {
    return api.isc_dsql_execute2(status, transaction.Handle(), &statement_, kDialect, in, out);
  });
}

bool TFBQuery::FetchesBlobs() const {
  for (int i = 0; i < output_.Count(); ++i) {
    // The lowest bit of sqltype only says that the column may be NULL, so it is masked off before
    // comparing.
    if ((output_.Var(i).sqltype & ~1) == SQL_BLOB) return true;
  }
  return false;
}

std::unique_ptr<TFBTransaction> TFBQuery::CursorTransaction(TFBLease& lease) {
  TFBAttachment& attachment = lease.Attachment();
  if (!lease.ReusesReads()) {
    return std::make_unique<TFBTransaction>(attachment, TFBTransactionKind::kWrite);
  }
  // Preparing in the reused transaction costs nothing; it tells whether rows hold blobs.
  auto transaction = std::make_unique<TFBTransaction>(attachment, lease.ReadRefresh());
  EnsurePrepared(*transaction);
  // The statement prepared above stays usable when another transaction is chosen, since it is
  // bound to the attachment and not to the transaction it was prepared in.
  if (!plain_select_) {
    return std::make_unique<TFBTransaction>(attachment, TFBTransactionKind::kWrite);
  }
  if (FetchesBlobs() || reads_monitoring_) {
    return std::make_unique<TFBTransaction>(attachment, TFBTransactionKind::kRead);
  }
  return transaction;
}

void TFBQuery::Open() {
  EndRun();
  try {
    std::unique_ptr<TFBTransaction> transaction = CursorTransaction(Lease());
    Execute(*transaction, false);
    cursor_open_ = true;
    // Checked before transaction_ is set, so EndRun in the handler finds no run and commits
    // nothing.
    if (output_.Count() == 0) throw EFBError("the statement returns no rows");
    transaction_ = std::move(transaction);
    // Fetching the first row at once makes Eof meaningful right after Open, also for an empty
    // result.
    Fetch();
  } catch (...) {
    EndRun();
    if (!kept_prepared_) Release();
    EndLease();
    throw;
  }
}

void TFBQuery::Fetch() {
  ISC_STATUS result = 0;
  transaction_->Attachment().Call([&](const TFBApi& api, isc_db_handle*, ISC_STATUS* status) {
    result = api.isc_dsql_fetch(status, &statement_, kDialect, output_.Get());
    // 100 means that no row is left. It is turned into success for Call and kept in result for
    // eof_.
    return result == 100 ? 0 : result;
  });
  eof_ = result == 100;
}

void TFBQuery::Next() {
  if (!transaction_ || eof_) return;
  Fetch();
}

void TFBQuery::EndRun() noexcept {
  if (!transaction_) return;
  eof_ = true;
  // The cursor and a statement not kept go before the commit, and transaction_ is reset before
  // EndLease, which would otherwise hold on to the lease.
  CloseCursor();
  if (!kept_prepared_) Release();
  try {
    transaction_->Commit();
  } catch (const EFBError&) {
    // The rows were read; a commit that fails here means a lost attachment, which the next
    // statement reports.
  }
  transaction_.reset();
  EndLease();
}

void TFBQuery::Close() { EndRun(); }

void TFBQuery::ExecSQL() {
  EndRun();
  try {
    TFBTransaction transaction(Lease().Attachment(), TFBTransactionKind::kWrite);
    Execute(transaction, true);
    if (!kept_prepared_) Release();
    transaction.Commit();
  } catch (...) {
    // Does nothing when the commit was what failed, because the statement was already released
    // before it.
    if (!kept_prepared_) Release();
    EndLease();
    throw;
  }
  EndLease();
}

void TFBQuery::ExecSQL(TFBTransaction& transaction) {
  EndRun();
  try {
    // A statement and a transaction can work together only on one attachment, so the objects are
    // compared by address before anything is executed.
    if (&Lease().Attachment() != &transaction.Attachment()) {
      throw EFBError("the transaction belongs to another attachment than the statement");
    }
    Execute(transaction, true);
  } catch (...) {
    if (!kept_prepared_) Release();
    EndLease();
    throw;
  }
  if (!kept_prepared_) Release();
  EndLease();
}

const TFBField& TFBQuery::FieldByName(const std::string& name) const {
  // With duplicate names, as in SELECT A.ID, B.ID, the first column wins; the second can be
  // reached through Field by its index.
  const auto found = std::find_if(fields_.begin(), fields_.end(),
                                  [&](const TFBField& f) { return SameName(f.Name(), name); });
  if (found == fields_.end()) throw EFBError("Field " + name + " not found");
  return *found;
}
