/*
 * Finds the database rows that a start refers to (user, vehicle, make, model, fuel) and creates
 * those users, vehicles, makes and models that are missing. The creating functions look first
 * without a lock, and only when nothing is found does InsertUnlessFound look again and insert
 * under the lock of the table. Throughout, an id of 0 means "not found". FindOrCreateVehicle
 * resolves the ids of the code lists first, as they are part of what identifies a vehicle.
 */
#include "web/uStartRecords.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

#include <vector>

#include "config/uCommon.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "web/uSqlText.h"

namespace {

using schema::ETSLicence;
using schema::Fuel;
using schema::TechInspectionType;
using schema::User_;
using schema::Vehicle;
using schema::VehicleCategory;
using schema::VehicleCategory2Type;
using schema::VehicleMark;
using schema::VehicleMarkType;
using schema::VehicleType;

/// The open end of a validity period (User_.validTo of new users).
Poco::DateTime OpenValidTo() {
  // The parser demands a variable for the time zone; the format has none, so the result is not
  // used.
  int time_zone = 0;
  return Poco::DateTimeParser::parse("%Y-%m-%d", schema::kOpenValidTo, time_zone);
}

/// The id of the query's first row, 0 when it has none.
int FirstId(TFBQuery& query) {
  // Parameters must be set before the call, and the result must have a column named "id".
  query.Open();
  return query.Eof() ? 0 : query.FieldByName("id").AsInteger();
}

/// How a user's code is stored: its column, and what a new user of that code gets.
struct TUserCodeColumn {
  const char* Column;
  std::vector<const char*> Stations;  // the station flags (stk, sme) a new user gets set
  int UserLevel;
};

// Chosen by length alone, for mechanics and technicians alike, which is why a new user gets both
// station flags.
const TUserCodeColumn kKodUzivatele{
    User_::kKodUzivatele, {User_::kStk, User_::kSme}, User_::kLevelPersonalCode};
const TUserCodeColumn kStkMechanicCode{
    User_::kStkMechanicCode, {User_::kSme}, User_::kLevelMechanic};
const TUserCodeColumn kMechanicCode{User_::kMechanicCode, {User_::kSme}, User_::kLevelMechanic};
const TUserCodeColumn kTechnicianCode{
    User_::kTechnicianCode, {User_::kStk}, User_::kLevelTechnician};

// The length of 16 is tested before the role, the role before the 18-character form. An
// 18-character code with "00" at positions 5 and 6, counted from 0, goes to kStkMechanicCode for a
// mechanic but to kTechnicianCode otherwise. The result refers to a constant of this file, so it
// may be kept.
const TUserCodeColumn& UserCodeColumn(const std::string& code, bool mechanic) {
  // Counted in characters, not in bytes of UTF-8, so an accented letter counts once.
  const std::u32string characters = Characters(code);
  if (characters.size() == 16) return kKodUzivatele;
  if (!mechanic) return kTechnicianCode;
  // The length test comes first also because substr(5, 2) throws on a text shorter than five
  // characters.
  if (characters.size() == 18 && characters.substr(5, 2) == U"00") return kStkMechanicCode;
  return kMechanicCode;
}

/// The user of that name (and code, when `column` is given); 0 when none.
int FindUser(const std::string& jmeno, const std::string& prijmeni, const std::string& kod,
             const char* column) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT * FROM ", User_::kTable));
  // Only rows with the flag set to 1 are seen: a user who is no longer active is not found, and
  // FindOrCreateUser makes a new row.
  query.SQL.Add(SqlLine("WHERE ", User_::kFirstName, "=:jmeno AND ", User_::kLastName,
                        "=:prijmeni AND ", User_::kPlatne, "=1"));
  // The column name becomes part of the statement's text, so it has to come from the schema
  // constants; the code itself goes in as a parameter. Without a column the statement has no
  // ":kod", hence the same condition below.
  if (column != nullptr) query.SQL.Add(SqlLine("AND ", column, "=:kod"));
  query.ParamByName("jmeno").SetString(jmeno);
  query.ParamByName("prijmeni").SetString(prijmeni);
  if (column != nullptr) query.ParamByName("kod").SetString(kod);
  return FirstId(query);
}

// Overwrites what the column held; codes in the user's other code columns stay.
void StoreUserCode(int id, const std::string& kod, const char* column) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(
      SqlLine("UPDATE ", User_::kTable, " SET ", column, "=:kod WHERE ", User_::kId, "=:id"));
  query.ParamByName("kod").SetString(kod);
  query.ParamByName("id").SetInteger(id);
  query.ExecSQL();
}

/// id of the row of `table` whose `column` is `name`; one is created with `insert` (whose
/// parameter ":name" gets the name) when there is none.
int FindOrCreateByName(const char* table, const char* column, const std::string& name,
                       TFBQuery& insert) {
  // Used twice: here without the lock, for the usual case of a known name, and again by
  // InsertUnlessFound under it.
  const auto find = [&] { return Firebird->GetFieldIndex(table, column, name, ""); };
  if (const int id = find(); id != 0) return id;
  return InsertUnlessFound(table, find, [&] {
    // Only ":name" is bound here. The caller must have bound every other parameter except ":id",
    // which is left to InsertWithNextID.
    insert.ParamByName("name").SetString(name);
    return Firebird->InsertWithNextID(table, 0, insert);
  });
}

// A category counts only when the link table joins it to the vehicle's type: if both names exist
// but are not linked, the result is 0.
int FindVehicleCategory(const RVozidlo& vozidlo) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT vc.", VehicleCategory::kId));
  query.SQL.Add(SqlLine("FROM ", VehicleCategory::kTable, " vc, ", VehicleType::kTable, " vt, ",
                        VehicleCategory2Type::kTable, " vc2t"));
  query.SQL.Add(SqlLine("WHERE vt.", VehicleType::kName, "=:vtname AND vc.", VehicleCategory::kName,
                        "=:vcname"));
  query.SQL.Add(SqlLine("AND vc2t.", VehicleCategory2Type::kVehicleCategory, "=vc.",
                        VehicleCategory::kId, " AND vc2t.", VehicleCategory2Type::kVehicleType,
                        "=vt.", VehicleType::kId));
  query.ParamByName("vtname").SetString(vozidlo.DruhVozidla);
  query.ParamByName("vcname").SetString(vozidlo.KategorieVozidla);
  query.Open();
  return query.Eof() ? 0 : query.Field(0).AsInteger();
}

/// The values that find a vehicle and that a new one gets.
struct TVehicleKey {
  // Ids of code-list rows, resolved by FindOrCreateVehicle; the rest of a vehicle's identity is
  // read from RVozidlo.
  int type_;
  int category;
  int mark;
  int markType;
  int fuel;
};

// Shared by FindVehicle and InsertVehicle so that the search asks for exactly what the insert
// stores. If the two differed, a vehicle just added would not be found at its next start and would
// be added again. Both statements must contain all ten parameters; the engine number is bound
// apart because the search may leave it out.
void SetVehicleParams(TFBQuery& query, const TVehicleKey& key, const RVozidlo& vozidlo) {
  query.ParamByName("type_").SetInteger(key.type_);
  query.ParamByName("category").SetInteger(key.category);
  query.ParamByName("mark").SetInteger(key.mark);
  query.ParamByName("markType").SetInteger(key.markType);
  query.ParamByName("vin").SetString(vozidlo.VIN);
  query.ParamByName("produceYearDate").SetInteger(vozidlo.RokVyroby);
  query.ParamByName("engineType").SetString(vozidlo.TypMotoru);
  query.ParamByName("registrationDate").SetDate(vozidlo.DatumPrvniRegistrace);
  query.ParamByName("fuel").SetInteger(key.fuel);
  query.ParamByName("registrationNumber").SetString(vozidlo.RegistracniZnacka);
}

int FindVehicle(const TVehicleKey& key, const RVozidlo& vozidlo) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT * FROM ", Vehicle::kTable));
  query.SQL.Add(SqlLine("WHERE ", Vehicle::kType, "=:type_ AND ", Vehicle::kCategory,
                        "=:category AND ", Vehicle::kMark, "=:mark AND ", Vehicle::kMarkType,
                        "=:markType"));
  query.SQL.Add(SqlLine("AND ", Vehicle::kVin, "=:vin AND ", Vehicle::kProduceYearDate,
                        "=:produceYearDate AND ", Vehicle::kEngineType, "=:engineType"));
  query.SQL.Add(SqlLine("AND ", Vehicle::kRegistrationDate, "=:registrationDate AND ",
                        Vehicle::kFuel, "=:fuel"));
  query.SQL.Add(SqlLine("AND ", Vehicle::kRegistrationNumber, "=:registrationNumber"));
  // Without a reported engine number the stored one does not matter. With one it must be equal: a
  // vehicle stored with an empty number and now reported with "123" is not matched and gets a
  // second row, while one stored with "123" is still found when no number comes.
  if (!vozidlo.CisloMotoru.empty()) {
    query.SQL.Add(SqlLine("AND ", Vehicle::kEngineNumber, "=:engineNumber"));
    query.ParamByName("engineNumber").SetString(vozidlo.CisloMotoru);
  }
  SetVehicleParams(query, key, vozidlo);
  return FirstId(query);
}

int InsertVehicle(const TVehicleKey& key, const RVozidlo& vozidlo) {
  TFBQuery insert(Firebird->Connection(0));
  insert.SQL.Add(SqlLine("INSERT INTO ", Vehicle::kTable));
  // Columns and values are paired by position only, so the three column lines and the three value
  // lines below must keep the same order.
  insert.SQL.Add(SqlLine(
      "(",
      NameList({Vehicle::kId, Vehicle::kType, Vehicle::kCategory, Vehicle::kDesign, Vehicle::kMark,
                Vehicle::kMarkType, Vehicle::kVin, Vehicle::kProduceYearDate}),
      ","));
  insert.SQL.Add(SqlLine(
      NameList({Vehicle::kEngineType, Vehicle::kRegistrationDate, Vehicle::kRegistrationNumber}),
      ","));
  insert.SQL.Add(
      SqlLine(NameList({Vehicle::kEngineManufacturer, Vehicle::kEngineNumber, Vehicle::kFuel}),
              ") VALUES"));
  // The literal 0 is the fourth value and belongs to the design column, the fourth in the list.
  insert.SQL.Add("(:id, :type_, :category, 0, :mark, :markType, :vin, :produceYearDate,");
  insert.SQL.Add(":engineType, :registrationDate, :registrationNumber,");
  insert.SQL.Add(":engineManufacturer, :engineNumber, :fuel)");
  SetVehicleParams(insert, key, vozidlo);
  insert.ParamByName("engineManufacturer").SetInteger(schema::kNoneId);
  insert.ParamByName("engineNumber").SetString(vozidlo.CisloMotoru);
  return Firebird->InsertWithNextID(Vehicle::kTable, 0, insert);
}

}  // namespace

TKeyedMutex& RecordLocks() {
  // Made on first use, which the language guards against simultaneous calls. There must be one set
  // for the whole process: threads exclude each other only when they ask the same object for the
  // same table.
  static TKeyedMutex locks;
  return locks;
}

int InsertUnlessFound(const char* ATable, const std::function<int()>& AFind,
                      const std::function<int()>& AInsert) {
  // Two threads may both have missed the same new make before coming here. The first inserts it,
  // say as 57; the second waits, looks again and gets 57 instead of adding a duplicate. The lock
  // knows no owner, so neither function may ask for the same table's lock again: the thread would
  // wait for itself. Other processes are not held back.
  const TKeyedMutex::TLock lock(RecordLocks(), ATable);
  if (const int id = AFind(); id != 0) return id;
  return AInsert();
}

int InsertUser(const RNewUser& AUser) {
  TFBQuery insert(Firebird->Connection(0));
  insert.SQL.Add(SqlLine("INSERT INTO ", User_::kTable));
  insert.SQL.Add(SqlLine("(",
                         NameList({User_::kId, User_::kUserLevel, User_::kFirstName,
                                   User_::kLastName, User_::kLocked, User_::kValidFrom}),
                         ","));
  // The list ends without a comma because each flag brings its own in front; with no flags the
  // statement is still well formed. The code column and the flag columns enter the text as they
  // are, so they must be schema names.
  insert.SQL.Add(SqlLine(NameList({User_::kValidTo, User_::kPlatne, AUser.CodeColumn}), ""));
  std::string flag_values;
  for (std::size_t i = 0; i < AUser.Flags.size(); ++i) {
    insert.SQL.Add(SqlLine(", ", AUser.Flags[i].first));
    // Grows in step with the column list: two flags add two columns and ", :flag0, :flag1" here.
    // The loop that binds the values counts the same way.
    flag_values += ", :flag" + std::to_string(i);
  }
  insert.SQL.Add(") VALUES (:id, :userLevel, :firstName, :lastName, :locked,");
  insert.SQL.Add(":validFrom, :validTo, :platne, :kod" + flag_values + ")");
  insert.ParamByName("userLevel").SetInteger(AUser.UserLevel);
  insert.ParamByName("firstName").SetString(AUser.FirstName);
  insert.ParamByName("lastName").SetString(AUser.LastName);
  insert.ParamByName("locked").SetInteger(0);
  insert.ParamByName("validFrom").SetDate(Now());
  insert.ParamByName("validTo").SetDate(OpenValidTo());
  insert.ParamByName("platne").SetInteger(User_::kActive);
  insert.ParamByName("kod").SetString(AUser.Code);
  for (std::size_t i = 0; i < AUser.Flags.size(); ++i) {
    insert.ParamByName("flag" + std::to_string(i)).SetInteger(AUser.Flags[i].second);
  }
  return Firebird->InsertWithNextID(User_::kTable, schema::kAddedRowMinId, insert);
}

int FindOrCreateUser(const std::string& AName, const std::string& ACode, bool AMechanic) {
  // The surname stands first and ends at the first blank: "A B C" gives the surname "A" and the
  // first name "B C". A name without a blank becomes the first name, with an empty surname.
  const std::size_t blank = AName.find(' ');
  const std::string prijmeni = blank == std::string::npos ? "" : AName.substr(0, blank);
  const std::string jmeno = blank == std::string::npos ? AName : AName.substr(blank + 1);
  const TUserCodeColumn& column = UserCodeColumn(ACode, AMechanic);
  const auto find = [&] { return FindUser(jmeno, prijmeni, ACode, column.Column); };
  // Three steps from the narrowest match: name with code, then name alone, then a new user. Were
  // the second left out, a known user who comes with a new code would be entered twice.
  if (const int id = find(); id != 0) return id;
  // Giving a known user the code writes one row of User_ only: no lock of ours is needed.
  if (const int id = FindUser(jmeno, prijmeni, ACode, nullptr); id != 0) {
    // From now on the first look-up finds this user by name and code.
    StoreUserCode(id, ACode, column.Column);
    return id;
  }
  return InsertUnlessFound(User_::kTable, find, [&] {
    RNewUser user{column.UserLevel, jmeno, prijmeni, column.Column, ACode, {}};
    // Flags that the code's kind does not list are left out of the INSERT, so their columns get
    // the database's default.
    for (const char* station : column.Stations) user.Flags.emplace_back(station, 1);
    return InsertUser(user);
  });
}

int FindOrCreateVehicle(const RMeasurementInfoResponse& AInfo) {
  const RVozidlo& vozidlo = AInfo.Vozidlo;
  TVehicleKey key{};
  // Type, category and fuel are only looked up, not created; one that is not found goes into the
  // key as 0, and the vehicle is searched for and stored with it.
  key.type_ =
      Firebird->GetFieldIndex(VehicleType::kTable, VehicleType::kName, vozidlo.DruhVozidla, "");
  key.category = FindVehicleCategory(vozidlo);

  TFBQuery mark_insert(Firebird->Connection(0));
  mark_insert.SQL.Add(SqlLine(
      "INSERT INTO ", VehicleMark::kTable, " (",
      NameList({VehicleMark::kId, VehicleMark::kName, VehicleMark::kStk, VehicleMark::kSme}), ")"));
  mark_insert.SQL.Add("VALUES (:id, :name, 0, 1)");
  // The make has to be resolved before the model, because a new model's row carries the make's id.
  key.mark = FindOrCreateByName(VehicleMark::kTable, VehicleMark::kName, vozidlo.TovarniZnacka,
                                mark_insert);

  // The model is looked up by its name alone, not within the make.
  TFBQuery type_insert(Firebird->Connection(0));
  type_insert.SQL.Add(
      SqlLine("INSERT INTO ", VehicleMarkType::kTable, " (",
              NameList({VehicleMarkType::kId, VehicleMarkType::kVehicleMark, VehicleMarkType::kName,
                        VehicleMarkType::kStk, VehicleMarkType::kSme}),
              ")"));
  type_insert.SQL.Add("VALUES (:id, :vehicleMark, :name, 0, 1)");
  // Needed only if the model turns out to be new, but bound already because FindOrCreateByName
  // fills in just the name.
  type_insert.ParamByName("vehicleMark").SetInteger(key.mark);
  key.markType = FindOrCreateByName(VehicleMarkType::kTable, VehicleMarkType::kName,
                                    vozidlo.TypVozidla, type_insert);

  key.fuel = FindFuelID(AInfo.PalivoZakladni, AInfo.PalivoAlternativni);

  // Captures the finished key, so it may be made only after every id above is known; the insert
  // uses the same key.
  const auto find = [&] { return FindVehicle(key, vozidlo); };
  if (const int id = find(); id != 0) return id;
  return InsertUnlessFound(Vehicle::kTable, find, [&] { return InsertVehicle(key, vozidlo); });
}

// Table and column become part of the text and must not come from a request; the two values are
// parameters. Whatever the table, its type column must bear the name ETSLicence::kType, and
// FirstId needs an "id" column.
int FindCodeListID(const std::string& ATable, const std::string& AColumn, const std::string& AType,
                   const std::string& AValue) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT * FROM ", ATable));
  query.SQL.Add(SqlLine("WHERE ", ETSLicence::kType, "=:typ AND ", AColumn, "=:value"));
  query.ParamByName("typ").SetString(AType);
  query.ParamByName("value").SetString(AValue);
  return FirstId(query);
}

// Both codes must match in one row; 0 when the code list has no such row.
int GetPeriodicInspectionType() {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT * FROM ", TechInspectionType::kTable));
  query.SQL.Add(SqlLine("WHERE ", TechInspectionType::kCodeVr, "=:codeVR AND ",
                        TechInspectionType::kCodeType, "=:codeType"));
  query.ParamByName("codeVR").SetString(TechInspectionType::kPeriodicCodeVr);
  query.ParamByName("codeType").SetString(TechInspectionType::kPeriodicCodeType);
  return FirstId(query);
}

int FindFuelID(const std::string& AMain, const std::string& AAlternative) {
  // Replaced before the two ways part, so it holds for a single fuel and for a pair.
  const std::string main = AMain == Fuel::kSmesCode ? Fuel::kSmesName : AMain;
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT * FROM ", Fuel::kTable));
  // A single fuel must equal the name exactly, so a row for a pair is not taken for it.
  if (AAlternative.empty()) {
    query.SQL.Add(SqlLine("WHERE ", Fuel::kName, "=:zakladni"));
    query.ParamByName("zakladni").SetString(main);
    return FirstId(query);
  }
  for (query.Open(); !query.Eof(); query.Next()) {
    const std::string name = query.FieldByName(Fuel::kName).AsString();
    // Both names must occur somewhere in the row's name, in either order and in the same letter
    // case: "BA" with "LPG" fits "BA + LPG" as well as "LPG/BA". The first fitting row wins.
    if (name.find(main) != std::string::npos && name.find(AAlternative) != std::string::npos) {
      return query.FieldByName(Fuel::kId).AsInteger();
    }
  }
  return 0;
}
