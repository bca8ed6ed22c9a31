// The database module: six connection slots to Firebird databases, their open / create / drop /
// close operations with result codes, and the table, trigger, row-number and setting helpers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/uFBClient.h"
#include "db/uFBConnection.h"
#include "db/uFBQuery.h"

/// Connection settings and last result code of one slot.
struct TFirebirdSetting {
  std::string UserName;
  std::string Password;
  std::string CodePage;
  std::int32_t PageSize = 0;
  std::string FBLibrary;
  std::string Protocol;
  std::string Database;
  std::string HostName;
  std::uint16_t HostPort = 0;
  std::int32_t LastError = 0;
};

/// A program attached to the database, as IsExclusiveAccess found it.
struct RConnectedUsers {
  std::string HostName;
  std::string IPAddress;
  std::string AppName;
};

/// Refilled by IsExclusiveAccess; read it on the thread that called it.
extern std::vector<RConnectedUsers> ConnectedUsers;

/// Event names of slot 0's alerter and whether it is registered. Its handler takes no action.
struct TFBEventAlerter {
  std::vector<std::string> EventNames;
  bool Registered = false;
};

/// The text of `code` for LastErr; empty for a code outside the table.
std::string FirebirdErrorText(int code);

/// The CREATE DATABASE statement that CreateDatabase runs for a slot's settings.
std::string CreateDatabaseStatement(const TFirebirdSetting& setting);

/// The database module. Slot numbers (DBID) run from 0 to 5; an operation that only picks a
/// connection, and any operation given a number outside 0 to 5, uses slot 0. Every member may
/// be called from any thread: settings are guarded, each slot's calls into the client library
/// are serialised, and row numbers from InsertWithNextID are unique across threads. The
/// current slot (FirebirdIndex) is shared by all threads, as are the results recorded in it.
/// Table, column, trigger and sort names must be the program's own constants; they are checked
/// against a plain identifier form before they go into a statement.
class TFirebird {
 public:
  static constexpr int kSlotCount = 6;

  /// Fills every slot with its defaults; the current slot is 5 afterwards.
  TFirebird();
  /// Closes every slot. A client library is loaded while a slot is attached through it and
  /// unloaded with its last attachment, so a module whose slots are closed unloads nothing here
  /// (which matters when it is destroyed inside another library loader's unload).
  ~TFirebird();
  TFirebird(const TFirebird&) = delete;
  TFirebird& operator=(const TFirebird&) = delete;

  int FirebirdIndex() const;
  void SetFirebirdIndex(int DBID);

  /// Settings of the current slot.
  std::string UserName() const;
  void SetUserName(const std::string& value);
  std::string Password() const;
  void SetPassword(const std::string& value);
  std::string CodePage() const;
  void SetCodePage(const std::string& value);
  std::int32_t PageSize() const;
  void SetPageSize(std::int32_t value);
  std::string Database() const;
  void SetDatabase(const std::string& value);
  std::string HostName() const;
  void SetHostName(const std::string& value);
  std::uint16_t HostPort() const;
  void SetHostPort(std::uint16_t value);
  std::int32_t LastError() const;
  void SetLastError(std::int32_t value);
  /// Text of the current slot's LastError; empty for a code outside the table.
  std::string LastErr() const;
  /// Client library path of the current slot; setting it sets all six slots.
  std::string FBLibrary() const;
  void SetFBLibrary(const std::string& path);
  /// Protocol of slot 0, the slot both programs open; one beginning with "firebirdd" opens the
  /// file with the embedded engine.
  std::string Protocol() const;
  void SetProtocol(const std::string& protocol);

  /// Opens a slot; 0, 1 (connect failed), 33 (no library set) or 34 (library not found or not
  /// loadable). Each member writes the settings it names into the slot first.
  int OpenDatabase(int DBID, const std::string& ADatabaseName);
  int OpenDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                   const std::string& ADatabaseName, const std::string& AUserName,
                   const std::string& APassword);
  int OpenDatabase(int DBID, const std::string& ADatabaseName, const std::string& AUserName,
                   const std::string& APassword);
  int OpenDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName);
  int OpenDatabase(const std::string& AHost, std::uint16_t APort, const std::string& ADatabaseName,
                   const std::string& AUserName, const std::string& APassword);
  int OpenDatabase(const std::string& AHost, const std::string& ADatabaseName,
                   const std::string& AUserName, const std::string& APassword);
  int OpenDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                   const std::string& APassword);
  int OpenDatabase(const std::string& AHost, const std::string& ADatabaseName);
  int OpenDatabase(const std::string& ADatabaseName);

  /// Creates a database and leaves the slot open on it; 0, 17 (directory not creatable),
  /// 18 (no directory), 19 (not created).
  int CreateDatabase(int DBID, const std::string& ADatabaseName);
  int CreateDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                     const std::string& ADatabaseName, const std::string& AUserName,
                     const std::string& APassword);
  int CreateDatabase(int DBID, const std::string& ADatabaseName, const std::string& AUserName,
                     const std::string& APassword);
  int CreateDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName);
  int CreateDatabase(const std::string& AHost, const std::string& ADatabaseName,
                     const std::string& AUserName, const std::string& APassword);
  int CreateDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                     const std::string& APassword);
  int CreateDatabase(const std::string& AHost, const std::string& ADatabaseName);
  int CreateDatabase(const std::string& ADatabaseName);

  /// Deletes a local database file (empty host name); 0, or 50 (remote or not deleted).
  int DropDatabase(int DBID, const std::string& ADatabaseName);
  int DropDatabase(int DBID, const std::string& ADatabaseName, const std::string& AUserName,
                   const std::string& APassword);
  int DropDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName);
  int DropDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName,
                   const std::string& AUserName, const std::string& APassword);
  int DropDatabase(const std::string& AHost, const std::string& ADatabaseName,
                   const std::string& AUserName, const std::string& APassword);
  int DropDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                   const std::string& APassword);
  int DropDatabase(const std::string& AHost, const std::string& ADatabaseName);
  int DropDatabase(const std::string& ADatabaseName);
  int DropDatabase(int DBID);
  int DropDatabase();

  /// Closes the slot's attachment; statements of other threads on it fail from then on.
  void CloseDatabase(int DBID);
  /// Whether the slot is attached; a statement that finds the attachment gone closes the slot.
  /// A pool (slot 0 in the server) reports its server gone as closed, and open again once a
  /// fresh attachment succeeds.
  bool IsDatabaseOpen(int DBID) const;
  bool IsDatabaseOpen() const;
  /// Makes DBID the current slot; true unless its host name is exactly "localhost".
  bool IsNetworkDatabase(int DBID);
  bool IsNetworkDatabase();

  /// Whether the engine that slot 0's protocol uses is available (embedded: installed here;
  /// otherwise a server answers on 127.0.0.1:3050 within one second).
  bool IsServiceRunning() const;
  /// Test seam: forces the answer of IsServiceRunning; an empty value restores the real check.
  void SetServiceRunningOverride(std::optional<bool> running);
  /// This computer's IPv4 address on the station network; "0.0.0.0" when there is none.
  std::string GetIPAddress() const;
  /// Host name of an IPv4 address; "" for "". A failed look-up throws Poco::Exception.
  std::string GetNameFromIP(const std::string& IPAddress) const;
  /// Reconnects slot 0 and fills ConnectedUsers with the other programs attached to a database
  /// whose name contains DBName; true when there is none. AMimoApp is this program's upper-case
  /// file name, ignored for attachments from this computer. Failures throw.
  bool IsExclusiveAccess(const std::string& AHostIP, const std::string& DBName,
                         const std::string& AMimoApp);

  /// Schema helpers. A closed slot records 1; statement failures give the codes 65, 66, 67, 68
  /// as LastErr names them. ATableStructure is the program's own DDL text.
  bool TableExists(int DBID, const std::string& ATableName);
  bool TableExists(const std::string& ATableName);
  int GetListTables(int DBID, std::vector<std::string>& ATableNames);
  int GetListTables(std::vector<std::string>& ATableNames);
  int CreateTable(int DBID, const std::string& ATableName, const std::string& ATableStructure);
  int CreateTable(const std::string& ATableName, const std::string& ATableStructure);
  int AlterTable(int DBID, const std::string& ATableName, const std::string& ATableStructure);
  int AlterTable(const std::string& ATableName, const std::string& ATableStructure);
  /// A failure of the DROP statement throws EFBError.
  int DeleteTable(int DBID, const std::string& ATableName);
  int DeleteTable(const std::string& ATableName);

  /// The table's largest id + 1, at least AMinPrefix when that is positive; -1 when the slot is
  /// closed. Reserves nothing: use InsertWithNextID to insert with the number. Throws EFBError.
  int GetNextID(int DBID, const std::string& ATableName, int AMinPrefix = 0);
  int GetNextID(const std::string& ATableName, int AMinPrefix = 0);
  /// Inserts a row holding only a new id and gives that id; -1 when closed. Throws EFBError.
  int ReservedID(int DBID, const std::string& ATableName, int AMinPrefix = 0);
  int ReservedID(const std::string& ATableName, int AMinPrefix = 0);
  /// A number below the table's smallest id (1 when that would be -1); -1 when closed.
  int GetPrevID(int DBID, const std::string& ATableName);
  int GetPrevID(const std::string& ATableName);
  /// Runs AInsert (bound to the slot's connection, with a parameter ":id") with the table's next
  /// number, raised to AMinPrefix when that is positive, and gives the number; -1 when closed.
  /// Number and insert are one step for the threads of this process (the commit follows outside
  /// the table's lock, so a larger number may be committed first); an insert refused for a
  /// duplicate key (another program inserted that number) is retried with a fresh number.
  /// Other failures throw EFBError. The next number is cached per table.
  int InsertWithNextID(int DBID, const std::string& ATableName, int AMinPrefix, TFBQuery& AInsert);
  int InsertWithNextID(const std::string& ATableName, int AMinPrefix, TFBQuery& AInsert);

  /// Named settings in table UserSetting. Reading a closed slot gives ADefault; writing one
  /// gives 1 and records nothing. Statement failures throw EFBError.
  std::string GetUserSetting(int DBID, const std::string& APromenna, const std::string& ADefault);
  std::string GetUserSetting(const std::string& APromenna, const std::string& ADefault);
  int GetUserSetting(int DBID, const std::string& APromenna, int ADefault);
  int GetUserSetting(const std::string& APromenna, int ADefault);
  int SetUserSetting(int DBID, const std::string& APromenna, const std::string& AHodnota);
  int SetUserSetting(const std::string& APromenna, const std::string& AHodnota);
  int SetUserSetting(int DBID, const std::string& APromenna, int AHodnota);
  int SetUserSetting(const std::string& APromenna, int AHodnota);
  void DelUserSetting(int DBID, const std::string& APromenna);
  void DelUserSetting(const std::string& APromenna);

  /// id of the first row of ATable whose AColumn equals AValue (ordered by ASort when that is
  /// not empty: column names, each optionally ASC or DESC); 0 when none. Slot 0; throws EFBError.
  int GetFieldIndex(const std::string& ATable, const std::string& AColumn,
                    const std::string& AValue, const std::string& ASort);

  /// Trigger helpers on slot 0, run on the shared Query; codes 1, 81, 82. Single-threaded use.
  bool TriggerExists(const std::string& ATableName, const std::string& ATrigger);
  int GetListTriggers(const std::string& ATableName, std::vector<std::string>& ATriggerNames);
  /// ATiming is the trigger's timing clause such as "AFTER INSERT".
  int CreateTriggerEvent(const std::string& ATableName, const std::string& ATrigger,
                         const std::string& ATiming, const std::string& AEvent);
  int DeleteTriggerEvent(const std::string& ATableName, const std::string& ATrigger);

  /// How slot 0 holds its attachments, from its next open or create on: the server library makes
  /// it a pool of kRequestPoolBound; by default it is one attachment that every thread shares.
  void SetPoolOptions(const TFBPoolOptions& options);
  /// Attachments that slot 0 holds open now.
  int AttachmentCount() const;

  /// The attachment of a slot, for query objects of the callers.
  TFBConnection& Connection(int DBID = 0);
  /// Slot 0's shared query objects, for single-threaded callers (the upgrade tool).
  TFBQuery& Query() { return *query_; }
  TFBQuery& TmpQuery() { return *tmp_query_; }
  /// Slot 0's event alerter.
  TFBEventAlerter Events() const;

 private:
  // One table of one slot: the lock that makes a number and its insert one step, and the
  // cached next number it guards.
  struct TTable {
    std::mutex mutex;
    std::optional<int> next;
    std::uint64_t generation = 0;
  };

  static int Slot(int DBID);
  int MakeCurrent(int DBID);
  TFirebirdSetting Setting(int slot) const;
  template <typename T>
  T Get(T TFirebirdSetting::*field) const;
  template <typename T>
  void Set(T TFirebirdSetting::*field, const T& value);
  template <typename F>
  void Update(int slot, F&& change);
  int Record(int code);
  int RecordIn(int slot, int code);
  std::shared_ptr<TFBClient> Client(const std::string& path);
  TFBAttachSettings AttachSettings(const TFirebirdSetting& setting) const;
  void Reconnect(int slot);

  int OpenCore(int db_id, const std::string& database_name);
  int CreateCore(int db_id, const std::string& database_name);
  int DropCore(int db_id, const std::string& database_name);
  void WriteSlot(int db_id, const std::optional<std::string>& host,
                 const std::optional<std::uint16_t>& port,
                 const std::optional<std::string>& user_name,
                 const std::optional<std::string>& password, const std::string& database_name);

  std::vector<std::string> RelationNames(int db_id);
  std::vector<std::string> TriggerNames(const std::string& table_name);
  bool RunStatement(int db_id, const std::vector<std::string>& lines);
  int MaxOrMin(int db_id, const char* aggregate, const std::string& table_name);
  TTable& Table(int slot, const std::string& table_name);
  int InsertWithCachedID(int slot, TTable& entry, const std::string& table_name, int min_prefix,
                         TFBQuery& insert, TFBTransaction& transaction);
  std::optional<std::string> FindUserSetting(int db_id, const std::string& name);

  mutable std::mutex settings_mutex_;
  std::array<TFirebirdSetting, kSlotCount> settings_;
  int index_ = 0;
  std::optional<bool> service_running_override_;
  TFBEventAlerter events_;

  std::mutex clients_mutex_;
  // Loaded libraries by path, while some slot holds them.
  std::map<std::string, std::weak_ptr<TFBClient>> clients_;

  // Mutable: asking whether a pool is open may replace its lost attachments.
  mutable std::array<TFBConnection, kSlotCount> connections_;
  std::unique_ptr<TFBQuery> query_;
  std::unique_ptr<TFBQuery> tmp_query_;

  std::mutex tables_mutex_;
  std::array<std::map<std::string, std::unique_ptr<TTable>>, kSlotCount> tables_;
};

/// The process-wide database module; exists from library load to unload.
extern TFirebird* Firebird;
