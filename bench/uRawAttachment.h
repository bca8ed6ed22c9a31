// The floors of the database benchmarks: an attachment made and used through the Firebird client
// library's C API alone, with the transactions that the database module starts.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "db/uFBAttachment.h"
#include "db/uFBClient.h"

/// An attachment as SYSDBA in WIN1250 to `target` (a file of the embedded engine, or
/// "host/port:path" with `password`); throws the client library's error. One thread at a time.
class TRawAttachment {
 public:
  TRawAttachment(std::shared_ptr<TFBClient> client, const std::string& target,
                 const std::string& password = "")
      : client_(std::move(client)), api_(client_->Api()) {
    std::string dpb(1, isc_dpb_version1);
    for (const auto& [tag, value] : {std::pair<char, std::string>{isc_dpb_user_name, "SYSDBA"},
                                     {isc_dpb_password, password},
                                     {isc_dpb_lc_ctype, "WIN1250"}}) {
      if (value.empty()) continue;
      dpb += tag;
      dpb += static_cast<char>(value.size());
      dpb += value;
    }
    Check(api_.isc_attach_database(status_, 0, target.c_str(), &db_, static_cast<short>(dpb.size()),
                                   dpb.data()));
  }
  ~TRawAttachment() { api_.isc_detach_database(status_, &db_); }
  TRawAttachment(const TRawAttachment&) = delete;
  TRawAttachment& operator=(const TRawAttachment&) = delete;

  /// Runs `sql` in a write transaction of its own and commits it.
  void Execute(const std::string& sql) {
    isc_tr_handle tr = Start(TFBTransactionKind::kWrite);
    Check(api_.isc_dsql_execute_immediate(status_, &db_, &tr, 0, sql.c_str(), 3, nullptr));
    Check(api_.isc_commit_transaction(status_, &tr));
  }

 protected:
  /// Throws the client library's error when `result` is not zero.
  void Check(ISC_STATUS result) const {
    if (result != 0) throw client_->Error(status_);
  }
  /// A transaction exactly as the database module starts one of `kind`.
  isc_tr_handle Start(TFBTransactionKind kind) {
    isc_tr_handle tr = 0;
    Check(FBStartTransaction(api_, status_, &tr, &db_, kind));
    return tr;
  }

  std::shared_ptr<TFBClient> client_;
  const TFBApi& api_;
  ISC_STATUS_ARRAY status_{};
  isc_db_handle db_ = 0;
};
