/*
 * Supplies the photo handlers with the table of photo types, temporary files, folder registration
 * and retried writes to Jobs rows. A TTempPhotoFile creates its file in the constructor and
 * removes it in the destructor, and RemoveLeftoverTempPhotos recognises orphans by the ending that
 * the constructor gives. Database writes are serialised among the threads of this process by keyed
 * locks: RegisterFolder locks the table, WriteJobRow the inspection code.
 */
#include "web/uPhotoStore.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Random.h>
#include <Poco/String.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>
#include <thread>

#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "platform/uPlatform.h"
#include "web/uCodeLock.h"
#include "web/uSqlText.h"
#include "web/uStartRecords.h"
#include "web/uWebLogs.h"

namespace {

using schema::Folders;

// The codes must stay in upper case: FindPhotoTypeAnyCase raises only the request's text and then
// compares exactly.
const TPhotoType kPhotoTypes[] = {
    {"PB", "PB (předoboční pohled)", "PB (předoboční pohled)", "Předoboční náhled"},
    {"ZB", "ZB (zadoboční pohled)", "ZB (zadoboční pohled)", "Zadoboční pohled"},
    {"VIN1", "VIN1 (VIN nebo 1. část kódu vozidla)", "VIN1 (VIN nebo 1. část kódu vozidla)",
     "VIN vozidla nebo jeho 1.část"},
    {"SV", "SV (výrobní štítek)", "SV (výrobní štítek)", "Výrobní štítek"},
    {"TCH", "TCH (stav ujeté vzdálenosti)", "TCH (stav ujeté vzdálenosti)",
     "Stav ujeté vzdálenosti"},
    {"VINP", "VINP (pomocný VIN)", "VINP (pomocný VIN)", "Pomocný VIN"},
    {"VIN2", "VIN2 (2. část kódu vozidla)", "VIN2 (2. část kódu vozidla)", "2.část VIN vozidla"},
    {"VIN3", "VIN3 (3. část kódu vozidla)", "VIN3 (3. část kódu vozidla)", "3.část VIN vozidla"},
    {"TP1", "TP1 (TP/ORV - 1. část)", "TP1 (TP/ORV 1. část)", "TP/ORV - 1.část"},
    {"TP2", "TP2 (TP/ORV - 2. část)", "TP2 (TP/ORV 2. část)", "TP/ORV - 2.část"},
    {"TP3", "TP3 (TP/ORV - 3. část)", "TP3 (TP/ORV 3. část)", "TP/ORV - 3.část"},
    {"TP4", "TP4 (TP/ORV - 4. část)", "TP4 (TP/ORV 4. část)", "TP/ORV - 4.část"},
};

/// Ends of temporary names: a random start, so a restarted server does not walk through the
/// names a crashed one left, then counted.
std::atomic<unsigned> next_temp_number{[] {
  Poco::Random random;
  random.seed();
  return static_cast<unsigned>(random.next());
}()};

/// Another attachment (a desktop program) holds the row.
bool RowIsHeld(const EFBError& error) {
  // WriteJobRow waits and tries again only for these four errors; any other one is thrown on at
  // once.
  return error.Has(isc_update_conflict) || error.Has(isc_lock_conflict) ||
         error.Has(isc_deadlock) || error.Has(isc_lock_timeout);
}

}  // namespace

std::span<const TPhotoType> PhotoTypes() { return kPhotoTypes; }

// The pointer leads into the static table, so it stays valid and is not to be freed.
const TPhotoType* FindPhotoType(const std::string& ACode) {
  for (const TPhotoType& type : kPhotoTypes) {
    if (ACode == type.Code) return &type;
  }
  return nullptr;
}

const TPhotoType* FindPhotoTypeAnyCase(const std::string& ACode) {
  return FindPhotoType(Poco::toUpper(ACode));
}

bool IsPlainCode(const std::string& ACode) {
  if (ACode.empty()) return false;
  for (const char c : ACode) {
    // Explicit ranges do not depend on the locale. Dots, slashes, backslashes, colons and bytes of
    // accented letters fail, so the code cannot add a folder or an extension to a file name.
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) return false;
  }
  return true;
}

TTempPhotoFile::TTempPhotoFile(const std::string& AStem) {
  Poco::File(platform::NativePath(Nastaveni.Slozka.TmpPath)).createDirectories();
  // A handful of tries: only a name left over by another process can be taken already.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Stem "AB12" and number 0x1F give "AB12-0000001F.jpg". TmpPath is joined without a separator,
    // so it has to end with one. IsTempPhotoName relies on this form; change both together.
    const std::string name = Nastaveni.Slozka.TmpPath + AStem + "-" +
                             Poco::NumberFormatter::formatHex(next_temp_number++, 8) + ".jpg";
    // createFile() gives false for an existing file instead of opening it, so two requests or
    // processes cannot end up with the same one; the next number is tried then.
    if (Poco::File(platform::NativePath(name)).createFile()) {
      name_ = name;
      return;
    }
  }
  throw Poco::FileException("Nelze vytvořit dočasný soubor", Nastaveni.Slozka.TmpPath + AStem);
}

TTempPhotoFile::~TTempPhotoFile() { Remove(); }

namespace {

/// Whether the name has TTempPhotoFile's ending: "-", eight hexadecimal digits, ".jpg".
bool IsTempPhotoName(const std::string& name) {
  const std::string_view ending = ".jpg";
  const std::size_t digits = 8;
  // The least length is 1 + 8 + 4 = 13, and the name must be longer, so at least one character of
  // a stem is required.
  if (name.size() <= 1 + digits + ending.size() || !name.ends_with(ending)) return false;
  // For "AB12-0000001F.jpg", 17 characters long, this gives 17 - 4 - 8 - 1 = 4, the place of the
  // dash.
  const std::size_t dash = name.size() - ending.size() - digits - 1;
  return name[dash] == '-' &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1,
                     name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

void RemoveLeftoverTempPhotos() {
  try {
    const std::string folder = platform::NativePath(Nastaveni.Slozka.TmpPath);
    // The folder may not exist yet: the first TTempPhotoFile creates it.
    if (!Poco::File(folder).exists()) return;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
      if (IsTempPhotoName(it.name())) it->remove();
    }
  } catch (const Poco::Exception&) {
    // What cannot be removed now is tried again at the next start.
  }
}

void TTempPhotoFile::Write(const std::string& ABytes) const {
  Poco::FileOutputStream file(platform::NativePath(name_), std::ios::binary | std::ios::trunc);
  file.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  // Closing writes out what is still buffered, so a full disk may show only here; the state is
  // therefore tested after it.
  file.close();
  if (!file) throw Poco::WriteFileException(name_);
}

bool TTempPhotoFile::Remove() const noexcept {
  try {
    Poco::File file(platform::NativePath(name_));
    // A file that is already gone counts as removed, so the destructor may follow an earlier
    // Remove().
    if (file.exists()) file.remove();
    return true;
  } catch (...) {
    return false;
  }
}

int RegisterFolder(const std::string& AFolder, const std::string& ALog) {
  // Taken before the look-up and kept until the insert is done. Otherwise two requests with the
  // same new folder could both find nothing and add two rows.
  const TKeyedMutex::TLock lock(RecordLocks(), Folders::kTable);
  {
    TFBQuery query(Firebird->Connection(0));
    // Older programs left duplicates behind: the first row is the one that counts.
    query.SQL.Add(SqlLine("SELECT ", Folders::kId, " FROM ", Folders::kTable, " WHERE ",
                          Folders::kFolder, "=:folder ORDER BY ", Folders::kId));
    query.ParamByName("folder").SetString(AFolder);
    query.Open();
    if (!query.Eof()) return query.Field(0).AsInteger();
  }
  TFBQuery insert(Firebird->Connection(0));
  insert.SQL.Add(SqlLine("INSERT INTO ", Folders::kTable, " (", Folders::kId, ", ",
                         Folders::kFolder, ") VALUES (:id, :folder)"));
  insert.ParamByName("folder").SetString(AFolder);
  try {
    const int id = Firebird->InsertWithNextID(Folders::kTable, 0, insert);
    ToLogLines(ALog, {" - název složky do DB    : OK"});
    return id;
  } catch (const EFBError&) {
    ToLogLines(ALog, {" - název složky do DB    : CHYBA!!!"});
    return Firebird->GetNextID(Folders::kTable, 0);
  }
}

void WriteJobRow(const std::string& ACode, TFBQuery& AStatement,
                 std::chrono::milliseconds ARetryTime) {
  // The steady clock keeps the limit right when the system time is changed meanwhile.
  const auto give_up = std::chrono::steady_clock::now() + ARetryTime;
  for (;;) {
    try {
      // Taken anew for each attempt and given up before the pause, so other threads working on the
      // same code are not held up while this one waits.
      const TCodeLock lock(InspectionCodeLocks(), ACode);
      AStatement.ExecSQL();
      return;
    } catch (const EFBError& error) {
      // The time is looked at only after a failure, so the statement runs at least once, even with
      // a retry time of zero. With the default 5 s and pauses of 100 ms there are about fifty
      // attempts at most.
      if (!RowIsHeld(error) || std::chrono::steady_clock::now() >= give_up) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
