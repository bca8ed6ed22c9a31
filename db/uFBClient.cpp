/*
 * Loads a Firebird client library from a path, fills a table of function pointers from its
 * exported names, and turns the status vectors of failed calls into exceptions. The constructor
 * either fills the whole table or throws. TFBClient::Error gathers message text, SQLCODE and error
 * codes into one EFBError; Has and ConnectionLost answer from those stored codes, so the status
 * vector need not outlive the call.
 */
#include "db/uFBClient.h"

#include <Poco/Exception.h>

#include <algorithm>

#include "platform/uPlatform.h"

EFBError::EFBError(const std::string& message, ISC_LONG sql_code, std::vector<ISC_STATUS> codes)
    : std::runtime_error(message), sql_code_(sql_code), codes_(std::move(codes)) {}

bool EFBError::Has(ISC_STATUS code) const {
  return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

// One of these codes anywhere in the vector is enough, since it may stand behind or before other
// codes of the same failure.
bool EFBError::ConnectionLost() const {
  static constexpr ISC_STATUS kLost[] = {
      isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
      isc_conn_lost,     isc_att_shutdown, isc_shutdown,      isc_bad_db_handle,
  };
  return std::any_of(std::begin(kLost), std::end(kLost), [this](ISC_STATUS c) { return Has(c); });
}

namespace {

template <typename F>
void Resolve(Poco::SharedLibrary& library, const char* name, F& entry) {
  // getSymbol throws Poco's own exception for a missing name; asking first gives the caller an
  // EFBLibraryError that names the entry point.
  if (!library.hasSymbol(name)) {
    throw EFBLibraryError(std::string("the client library lacks the entry point ") + name);
  }
  entry = reinterpret_cast<F>(library.getSymbol(name));
}

// The error codes of a status vector, in order, without their arguments.
std::vector<ISC_STATUS> Codes(const ISC_STATUS* status) {
  std::vector<ISC_STATUS> codes;
  // Each round reads a kind and steps over its value: {isc_arg_gds, A, isc_arg_string, text,
  // isc_arg_gds, B, isc_arg_end} gives {A, B}.
  for (const ISC_STATUS* item = status; *item != isc_arg_end && *item != isc_arg_warning;) {
    const ISC_STATUS kind = *item++;
    if (kind == isc_arg_gds) codes.push_back(*item);
    // A C string argument carries its length before the pointer; every other kind one value.
    item += kind == isc_arg_cstring ? 2 : 1;
  }
  return codes;
}

}  // namespace

TFBClient::TFBClient(const std::string& native_path) {
  try {
    library_.load(native_path);
  } catch (const Poco::Exception& e) {
    throw EFBLibraryError("the client library " + native_path +
                          " cannot be loaded: " + e.displayText());
  }
  try {
    Resolve(library_, "isc_attach_database", api_.isc_attach_database);
    Resolve(library_, "isc_detach_database", api_.isc_detach_database);
    Resolve(library_, "fb_ping", api_.fb_ping);
    Resolve(library_, "isc_dsql_execute_immediate", api_.isc_dsql_execute_immediate);
    Resolve(library_, "isc_start_transaction", api_.isc_start_transaction);
    Resolve(library_, "isc_commit_transaction", api_.isc_commit_transaction);
    Resolve(library_, "isc_rollback_transaction", api_.isc_rollback_transaction);
    Resolve(library_, "isc_dsql_allocate_statement", api_.isc_dsql_allocate_statement);
    Resolve(library_, "isc_dsql_prepare", api_.isc_dsql_prepare);
    Resolve(library_, "isc_dsql_describe", api_.isc_dsql_describe);
    Resolve(library_, "isc_dsql_execute", api_.isc_dsql_execute);
    Resolve(library_, "isc_dsql_execute2", api_.isc_dsql_execute2);
    Resolve(library_, "isc_dsql_fetch", api_.isc_dsql_fetch);
    Resolve(library_, "isc_dsql_free_statement", api_.isc_dsql_free_statement);
    Resolve(library_, "isc_create_blob2", api_.isc_create_blob2);
    Resolve(library_, "isc_open_blob2", api_.isc_open_blob2);
    Resolve(library_, "isc_get_segment", api_.isc_get_segment);
    Resolve(library_, "isc_put_segment", api_.isc_put_segment);
    Resolve(library_, "isc_close_blob", api_.isc_close_blob);
    Resolve(library_, "isc_cancel_blob", api_.isc_cancel_blob);
    Resolve(library_, "fb_interpret", api_.fb_interpret);
    Resolve(library_, "isc_sqlcode", api_.isc_sqlcode);
  } catch (...) {
    // Poco's SharedLibrary does not unload in its own destructor, and ~TFBClient does not run when
    // the constructor throws, so the library is let go here.
    library_.unload();
    throw;
  }
}

TFBClient::~TFBClient() { library_.unload(); }

EFBError TFBClient::Error(const ISC_STATUS* status) const {
  std::string message;
  const ISC_STATUS* cursor = status;
  char line[1024];
  // Each call moves cursor past one message and returns 0 after the last. status itself stays at
  // the start, where isc_sqlcode and Codes need it.
  while (api_.fb_interpret(line, sizeof line, &cursor) > 0) {
    if (!message.empty()) message += "; ";
    message += line;
  }
  // The engine's texts may carry names in the connection's code page.
  return EFBError(platform::AnsiToUtf8(message), api_.isc_sqlcode(status), Codes(status));
}
