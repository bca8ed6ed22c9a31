// The Firebird client library, loaded at run time from a configured path and used through its
// classic C API. ibase.h serves only for types and declarations: every entry point is resolved by
// name from the loaded file, so that any client library of version 2.5 or newer serves.
#pragma once

#include <Poco/SharedLibrary.h>
#include <ibase.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// The entry points of the classic C API that this module calls.
struct TFBApi {
  decltype(&::isc_attach_database) isc_attach_database = nullptr;
  decltype(&::isc_detach_database) isc_detach_database = nullptr;
  decltype(&::fb_ping) fb_ping = nullptr;
  decltype(&::isc_dsql_execute_immediate) isc_dsql_execute_immediate = nullptr;
  decltype(&::isc_start_transaction) isc_start_transaction = nullptr;
  decltype(&::isc_commit_transaction) isc_commit_transaction = nullptr;
  decltype(&::isc_rollback_transaction) isc_rollback_transaction = nullptr;
  decltype(&::isc_dsql_allocate_statement) isc_dsql_allocate_statement = nullptr;
  decltype(&::isc_dsql_prepare) isc_dsql_prepare = nullptr;
  decltype(&::isc_dsql_describe) isc_dsql_describe = nullptr;
  decltype(&::isc_dsql_execute) isc_dsql_execute = nullptr;
  decltype(&::isc_dsql_execute2) isc_dsql_execute2 = nullptr;
  decltype(&::isc_dsql_fetch) isc_dsql_fetch = nullptr;
  decltype(&::isc_dsql_free_statement) isc_dsql_free_statement = nullptr;
  decltype(&::isc_create_blob2) isc_create_blob2 = nullptr;
  decltype(&::isc_open_blob2) isc_open_blob2 = nullptr;
  decltype(&::isc_get_segment) isc_get_segment = nullptr;
  decltype(&::isc_put_segment) isc_put_segment = nullptr;
  decltype(&::isc_close_blob) isc_close_blob = nullptr;
  decltype(&::isc_cancel_blob) isc_cancel_blob = nullptr;
  decltype(&::fb_interpret) fb_interpret = nullptr;
  decltype(&::isc_sqlcode) isc_sqlcode = nullptr;
};

/// A failure reported by the client library or found by this module. The message names what
/// failed and why; it never holds a password.
class EFBError : public std::runtime_error {
 public:
  explicit EFBError(const std::string& message, ISC_LONG sql_code = 0,
                    std::vector<ISC_STATUS> codes = {});

  /// SQLCODE of the failure (0 when the client library did not report it).
  ISC_LONG SqlCode() const { return sql_code_; }
  /// Whether the status vector of the failure holds the given error code (isc_...).
  bool Has(ISC_STATUS code) const;
  /// Whether the failure means that the attachment is gone (network, shutdown).
  bool ConnectionLost() const;

 private:
  ISC_LONG sql_code_;
  std::vector<ISC_STATUS> codes_;
};

/// Raised when a client library cannot be loaded from a path.
class EFBLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One loaded client library. Owners share it through a shared_ptr; it is unloaded with the
/// last owner. All members may be used from any thread.
class TFBClient {
 public:
  /// Loads the library at `native_path` and resolves every entry point; throws
  /// EFBLibraryError when the file cannot be loaded or lacks one of them.
  explicit TFBClient(const std::string& native_path);
  ~TFBClient();
  TFBClient(const TFBClient&) = delete;
  TFBClient& operator=(const TFBClient&) = delete;

  const TFBApi& Api() const { return api_; }

  /// The error that a failed call left in `status`, with the library's own message text.
  EFBError Error(const ISC_STATUS* status) const;

 private:
  Poco::SharedLibrary library_;
  TFBApi api_;
};
