// Names in the station's shared database: tables, columns, named settings and stored codes.
// Statements put table and column names into SQL text only from here. Firebird folds unquoted
// names to upper case, so the mixed case of the server's statements names the same objects as
// the upper case of the upgrade tool's DDL.
//
// Per table: kTable, one constant per column that the server, the CIS export or the upgrade
// tool names, then kBaseColumns (present at version 0, created by the desktop application) and
// kUpgradeColumns (added by Schemalift), then the codes stored in the table.
#pragma once

#include <array>

namespace schema {

/// Row ID of the "none" entry of a code table, referenced where there is no value.
inline constexpr int kNoneId = 0;
/// Lowest ID of rows that the server adds to User_ and the upgrade adds to VehicleCategory,
/// clear of the desktop application's own rows.
inline constexpr int kAddedRowMinId = 9000000;
/// Open end of a validity period, as the server and the upgrade write it.
inline constexpr const char* kOpenValidTo = "2099-12-31";

/// Named settings; the upgrade counts its progress here. A missing key reads as 0.
struct UserSetting {
  // Each row is one setting: promenna holds a key such as kDBVer and hodnota its value. The key is
  // data, compared as a string, so its letter case counts, whereas the case of the table and
  // column names does not. A lookup must therefore pass the key text exactly as spelled in the
  // constants below.
  static constexpr const char* kTable = "UserSetting";
  static constexpr const char* kPromenna = "promenna";
  static constexpr const char* kHodnota = "hodnota";
  // Element type and count are deduced from the initialiser, here std::array<const char*, 2>.
  // Lists of different length thus have different types, and code that walks several of them must
  // be a template or take a pointer and a length. Declaring a column constant does not put it into
  // a list; it has to be added by hand to kBaseColumns or kUpgradeColumns.
  static constexpr std::array kBaseColumns{kPromenna, kHodnota};

  // The counters decide which columns a statement may name. With DBVer 17 the photo checksum
  // columns are not there yet, with 18 they are. A database that was never upgraded has no key,
  // reads as 0 and so falls below both thresholds declared at the end of this struct.
  static constexpr const char* kDBVer = "DBVer";
  static constexpr const char* kUctenkyDBVer = "UctenkyDBVer";
  static constexpr const char* kServerDBVer = "ServerDBVer";
  // The three counters are separate, so each stored number must be compared with its own target. A
  // database at DBVer 30 and UctenkyDBVer 14 is complete in the first and one short in the second.
  // Both thresholds below lie under these targets, so a fully upgraded database passes them.
  static constexpr int kDBVerTarget = 30;
  static constexpr int kUctenkyDBVerTarget = 15;
  static constexpr int kServerDBVerTarget = 2;
  /// From this DBVer on, Jobs has the photo columns ending in Jobs::kCrc32Suffix.
  static constexpr int kDBVerWithPhotoCrc = 18;
  /// From this UctenkyDBVer on, Jobs has inspectionID.
  static constexpr int kUctenkyDBVerWithInspectionId = 1;
};

/// Status of Inspection and InspectionSME records; Jobs uses 2, 4 and 5 (4 or 5 = closed).
struct InspectionStatus {
  // These numbers are stored in rows, so renumbering them would change the meaning of existing
  // data. The two closed states are the highest of the five, which makes "4 or above" equal to "4
  // or 5" as long as no further state is added above them.
  static constexpr int kPrepared = 1;
  static constexpr int kInProgress = 2;
  static constexpr int kHandedOver = 3;
  static constexpr int kFinished = 4;
  static constexpr int kCancelled = 5;
};

/// One row per inspection or measurement started from a mobile device. Photo columns are named
/// photo kind + suffix: "PB", "PB_folder", "PB_CRC32", "PB_img".
struct Jobs {
  // Photo columns have no constants of their own, because their names are put together from a kind
  // and a suffix. A search of the sources for a full name such as VIN1_folder will not lead to the
  // code that uses it. Both column lists below leave the photo columns out, so a check of the
  // whole table must also walk the two arrays of photo kinds.
  static constexpr const char* kTable = "Jobs";
  static constexpr const char* kId = "id";
  static constexpr const char* kSme = "sme";
  // Spelled with a capital D here and as inspectionId in InspectionDefectsADR. Unquoted in SQL
  // both fold to INSPECTIONID; the difference matters where names are quoted or compared as C++
  // text.
  static constexpr const char* kInspectionId = "inspectionID";
  static constexpr const char* kTechnician = "technician";
  static constexpr const char* kProtocolNumber = "protocolNumber";
  static constexpr const char* kUkonId = "ukonID";
  static constexpr const char* kInspectionStatus = "inspectionStatus";
  static constexpr const char* kBeginDate = "beginDate";
  static constexpr const char* kFinishDate = "finishDate";
  static constexpr const char* kDuration = "duration";
  static constexpr const char* kRegistrationNumber = "registrationNumber";
  static constexpr const char* kVehicleMark = "vehicleMark";
  static constexpr const char* kScan = "scan";
  // Has the form of a photo column, kScan plus kImgSuffix, but scan is in neither array of photo
  // kinds. A loop over the kinds therefore does not reach it, and it is listed among the plain
  // base columns instead.
  static constexpr const char* kScanImg = "scan_img";
  static constexpr const char* kDoklad = "doklad";
  static constexpr const char* kVehicle = "vehicle";
  static constexpr std::array kBaseColumns{
      kId,        kSme,        kTechnician, kProtocolNumber,     kInspectionStatus,
      kBeginDate, kFinishDate, kDuration,   kRegistrationNumber, kVehicleMark,
      kScan,      kScanImg};
  // Firebird rejects a whole statement that names an unknown column, so code that may meet an
  // older database has to check the version before it names one of these. For inspectionID the
  // check is UctenkyDBVer against kUctenkyDBVerWithInspectionId.
  static constexpr std::array kUpgradeColumns{kInspectionId, kUkonId, kDoklad, kVehicle};

  // The count column is the bare kind without a suffix, so each kind has up to four columns. The
  // eight base kinds start with three each, 24 in total; the upgrade adds their 8 checksum columns
  // and four columns for each of the 4 new kinds, which makes 48. Kinds and suffixes are both
  // const char*, so one of them must become a std::string before they can be joined with +.
  static constexpr const char* kFolderSuffix = "_folder";
  static constexpr const char* kCrc32Suffix = "_CRC32";
  static constexpr const char* kImgSuffix = "_img";
  /// Photo kinds whose count, folder and image columns the base table has, in column order;
  /// the upgrade adds their checksum columns.
  static constexpr std::array kBasePhotoKinds{"PB",   "ZB",   "VIN1", "VIN2",
                                              "VIN3", "VINP", "SV",   "TCH"};
  /// Photo kinds whose four columns the upgrade adds.
  static constexpr std::array kUpgradePhotoKinds{"TP1", "TP2", "TP3", "TP4"};

  /// Values of sme.
  static constexpr int kStkJob = 0;
  // The column name sme recurs in other tables with other meanings. Here it has two values and
  // tells the kind of job, while UserLevel.sme has three and tells an application, so the
  // constants of one struct must not be used for the other.
  static constexpr int kSmeJob = 1;
  /// doklad of a job without a receipt.
  static constexpr int kNoDoklad = -1;
};

/// Directories of stored photos, looked up by their exact text.
struct Folders {
  // Because the lookup compares the exact text, the same directory written with another separator
  // or with a trailing slash does not match the stored row. Code that looks up or adds a folder
  // has to build the path in one consistent form.
  static constexpr const char* kTable = "Folders";
  static constexpr const char* kId = "id";
  static constexpr const char* kFolder = "folder";
  static constexpr std::array kBaseColumns{kId, kFolder};
};

/// STK inspection records of the desktop application.
struct Inspection {
  // The 36 column constants are split between the two lists without overlap: 30 exist at version 0
  // and 6 come with the upgrade. A new constant belongs in exactly one of them, or a walk over
  // both lists would miss the column or meet it twice.
  static constexpr const char* kTable = "Inspection";
  static constexpr const char* kId = "id";
  static constexpr const char* kProtocolNumber = "protocolNumber";
  static constexpr const char* kInspectionCode = "inspectionCode";
  static constexpr const char* kCustomer = "customer";
  static constexpr const char* kVehicle = "vehicle";
  static constexpr const char* kKmStaff = "kmStaff";
  static constexpr const char* kBeginDate = "beginDate";
  static constexpr const char* kStartInspectionDate = "startInspectionDate";
  static constexpr const char* kHandoverDate = "handoverDate";
  static constexpr const char* kCloseInspectionDate = "closeInspectionDate";
  static constexpr const char* kFinishTime = "finishTime";
  static constexpr const char* kFinishDate = "finishDate";
  static constexpr const char* kDurationInspection = "durationInspection";
  // In this table both notes columns are base columns, but of the protocol pair just protocolPrint
  // is, while protocolPrintDate is added by the upgrade. InspectionSME differs: there notesPrint
  // and notesPrintDate are upgrade columns too. A statement built for both tables cannot assume
  // the same set of columns in an older database.
  static constexpr const char* kNotesPrint = "notesPrint";
  static constexpr const char* kNotesPrintDate = "notesPrintDate";
  static constexpr const char* kProtocolPrint = "protocolPrint";
  static constexpr const char* kProtocolPrintDate = "protocolPrintDate";
  static constexpr const char* kTechnicianUser = "technicianUser";
  static constexpr const char* kOperatorUser = "operatorUser";
  static constexpr const char* kNextInspectionDate = "nextInspectionDate";
  static constexpr const char* kLabel = "label";
  static constexpr const char* kInspectionType = "inspectionType";
  static constexpr const char* kInspectionRange = "inspectionRange";
  static constexpr const char* kResultRate = "resultRate";
  static constexpr const char* kAdministrativeRepair = "administrativeRepair";
  static constexpr const char* kPreviousProtocolNumber = "previousProtocolNumber";
  static constexpr const char* kEmission = "emission";
  // An upgrade column in this table, although the column of the same name in Emission is there
  // from version 0. In a join of the two tables the name must be qualified, since Firebird refuses
  // an ambiguous column.
  static constexpr const char* kEmissionProtocolNumber = "emissionProtocolNumber";
  static constexpr const char* kDefects = "defects";
  static constexpr const char* kAdr = "adr";
  static constexpr const char* kInspectionStatus = "inspectionStatus";
  static constexpr const char* kMpz = "mpz";
  static constexpr const char* kParentTrailer = "parentTrailer";
  static constexpr const char* kJobId = "jobID";
  static constexpr const char* kTransfer = "transfer";
  static constexpr const char* kTransferDate = "transferDate";
  // The photo columns of this table are not in the list. They follow from kPhotoKinds below, with
  // a count and an image column for each of the 8 kinds, 16 in all. Unlike Jobs, there is no
  // folder or checksum column here, so of the suffixes only Jobs::kImgSuffix applies.
  static constexpr std::array kBaseColumns{kId,
                                           kProtocolNumber,
                                           kInspectionCode,
                                           kCustomer,
                                           kVehicle,
                                           kKmStaff,
                                           kBeginDate,
                                           kFinishTime,
                                           kFinishDate,
                                           kNotesPrint,
                                           kNotesPrintDate,
                                           kProtocolPrint,
                                           kTechnicianUser,
                                           kOperatorUser,
                                           kNextInspectionDate,
                                           kLabel,
                                           kInspectionType,
                                           kInspectionRange,
                                           kResultRate,
                                           kAdministrativeRepair,
                                           kPreviousProtocolNumber,
                                           kEmission,
                                           kDefects,
                                           kAdr,
                                           kInspectionStatus,
                                           kMpz,
                                           kParentTrailer,
                                           kJobId,
                                           kTransfer,
                                           kTransferDate};
  static constexpr std::array kUpgradeColumns{kStartInspectionDate, kHandoverDate,
                                              kCloseInspectionDate, kDurationInspection,
                                              kProtocolPrintDate,   kEmissionProtocolNumber};

  /// Photo kinds with a count column and an image column (kind + Jobs::kImgSuffix), read by the
  /// CIS export.
  static constexpr std::array kPhotoKinds{"PB", "ZB", "VIN1", "VIN2", "VIN3", "VINP", "SV", "TCH"};

  /// Values of transfer.
  static constexpr int kNotTransferred = 0;
  // A null in transfer equals neither of these values: in SQL such a comparison is unknown and the
  // row is left out. A query for records not yet transferred that tests for 0 alone will not
  // return rows with null.
  static constexpr int kTransferred = 1;
  /// notesPrint of an inspection whose defect record has not been printed.
  static constexpr int kNotesNotPrinted = 0;
  /// adr of an inspection without dangerous-goods data.
  static constexpr int kNoAdr = 0;
};

/// Emission measurement records.
struct InspectionSME {
  // Many columns have the same names as in Inspection, but they are declared again here because
  // the two tables differ in what the upgrade added. Take a name from the struct of the table the
  // statement reads, so that a change to one table does not silently affect the other.
  static constexpr const char* kTable = "InspectionSME";
  static constexpr const char* kId = "id";
  static constexpr const char* kProtocolNumber = "protocolNumber";
  static constexpr const char* kInspectionStk = "inspectionSTK";
  static constexpr const char* kCustomer = "customer";
  static constexpr const char* kVehicle = "vehicle";
  static constexpr const char* kKmStaff = "kmStaff";
  static constexpr const char* kBeginDate = "beginDate";
  static constexpr const char* kStartInspectionDate = "startInspectionDate";
  static constexpr const char* kHandoverDate = "handoverDate";
  static constexpr const char* kCloseInspectionDate = "closeInspectionDate";
  static constexpr const char* kFinishTime = "finishTime";
  static constexpr const char* kFinishDate = "finishDate";
  static constexpr const char* kDurationInspection = "durationInspection";
  static constexpr const char* kNotesPrint = "notesPrint";
  static constexpr const char* kNotesPrintDate = "notesPrintDate";
  static constexpr const char* kProtocolPrint = "protocolPrint";
  static constexpr const char* kProtocolPrintDate = "protocolPrintDate";
  static constexpr const char* kTechnicianUser = "technicianUser";
  static constexpr const char* kOperatorUser = "operatorUser";
  static constexpr const char* kNextInspectionDate = "nextInspectionDate";
  // Three similar names with different availability: label and labelNumber are base columns,
  // labelRecord is added by the upgrade. Inspection has just the first of them.
  static constexpr const char* kLabel = "label";
  static constexpr const char* kLabelNumber = "labelNumber";
  static constexpr const char* kLabelRecord = "labelRecord";
  static constexpr const char* kInspectionType = "inspectionType";
  static constexpr const char* kResultRate = "resultRate";
  static constexpr const char* kAdministrativeRepair = "administrativeRepair";
  static constexpr const char* kInspectionStatus = "inspectionStatus";
  static constexpr const char* kJobId = "jobID";
  static constexpr const char* kTransfer = "transfer";
  static constexpr const char* kTransferDate = "transferDate";
  // This column, fuelAlternative and emissionSystem differ in the first letter's case from the
  // type_ values in ETSLicence, such as FuelMain. The column names may be written in either case,
  // but the type_ values are compared as data, so one constant cannot stand in for the other.
  static constexpr const char* kFuelMain = "fuelMain";
  static constexpr const char* kFuelAlternative = "fuelAlternative";
  static constexpr const char* kEmissionSystem = "emissionSystem";
  static constexpr const char* kEmissionSystemObd = "emissionSystemOBD";
  static constexpr const char* kScan = "scan";
  // Added by the upgrade, whereas xmlRequired, xmlPresent and xmlData next to it exist from
  // version 0. Code for an older database can read the three XML columns but not this one.
  static constexpr const char* kPhotoRequired = "photoRequired";
  static constexpr const char* kXmlRequired = "xmlRequired";
  static constexpr const char* kXmlPresent = "xmlPresent";
  static constexpr const char* kXmlData = "xmlData";
  static constexpr const char* kShodnostMotoru = "shodnostMotoru";
  static constexpr const char* kVizualniKontrola = "vizualniKontrola";
  static constexpr const char* kTesnostPlyn = "tesnostPlyn";
  static constexpr const char* kVyhodnoceniRj = "vyhodnoceniRJ";
  static constexpr const char* kKontrolaMil = "kontrolaMIL";
  static constexpr const char* kFuelTank = "fuelTank";
  // The underscore is part of the SQL name in the four teplota columns and in dtc_vzdalenost,
  // though the constants drop it. These five are upgrade columns.
  static constexpr const char* kTeplotaMin = "teplota_min";
  static constexpr const char* kTeplotaValue = "teplota_value";
  static constexpr const char* kTeplotaResult = "teplota_result";
  static constexpr const char* kTeplotaHand = "teplota_hand";
  // Folds to the same name as the table UpgradeTables::kMericiPristroj. Firebird keeps table and
  // column names apart, so the two do not clash, but in C++ the constants must be told apart by
  // their struct.
  static constexpr const char* kMericiPristroj = "mericiPristroj";
  static constexpr const char* kVyfuky = "vyfuky";
  static constexpr const char* kDtcVzdalenost = "dtc_vzdalenost";
  // The 35 names here and the 17 in kUpgradeColumns together cover the 52 column constants, each
  // once. The lists do not follow the order of the declarations, so compare them by name when
  // adding a column.
  static constexpr std::array kBaseColumns{kId,
                                           kProtocolNumber,
                                           kCustomer,
                                           kVehicle,
                                           kKmStaff,
                                           kBeginDate,
                                           kFinishTime,
                                           kFinishDate,
                                           kTechnicianUser,
                                           kOperatorUser,
                                           kNextInspectionDate,
                                           kLabel,
                                           kLabelNumber,
                                           kInspectionType,
                                           kResultRate,
                                           kAdministrativeRepair,
                                           kInspectionStatus,
                                           kProtocolPrint,
                                           kJobId,
                                           kTransfer,
                                           kTransferDate,
                                           kFuelMain,
                                           kFuelAlternative,
                                           kEmissionSystem,
                                           kEmissionSystemObd,
                                           kScan,
                                           kXmlRequired,
                                           kXmlPresent,
                                           kXmlData,
                                           kShodnostMotoru,
                                           kVizualniKontrola,
                                           kTesnostPlyn,
                                           kVyhodnoceniRj,
                                           kKontrolaMil,
                                           kFuelTank};
  static constexpr std::array kUpgradeColumns{
      kInspectionStk,      kStartInspectionDate, kHandoverDate,   kCloseInspectionDate,
      kDurationInspection, kNotesPrint,          kNotesPrintDate, kProtocolPrintDate,
      kLabelRecord,        kPhotoRequired,       kTeplotaMin,     kTeplotaValue,
      kTeplotaResult,      kTeplotaHand,         kMericiPristroj, kVyfuky,
      kDtcVzdalenost};
};

/// Users of the station: technicians, mechanics, operators.
struct User_ {
  // The trailing underscore belongs to the table name. USER without it is a reserved word in
  // Firebird and could not be used unquoted as a table name.
  static constexpr const char* kTable = "User_";
  static constexpr const char* kId = "id";
  static constexpr const char* kUserName = "userName";
  static constexpr const char* kPassword = "password";
  static constexpr const char* kUserNameIstp = "userNameISTP";
  static constexpr const char* kUserLevel = "userLevel";
  static constexpr const char* kTitle = "title";
  static constexpr const char* kFirstName = "firstName";
  static constexpr const char* kLastName = "lastName";
  static constexpr const char* kEmail = "email";
  static constexpr const char* kDescription = "description";
  static constexpr const char* kLastLogon = "lastLogon";
  static constexpr const char* kLocked = "locked";
  static constexpr const char* kCreatedById = "createdById";
  static constexpr const char* kCreatedDate = "createdDate";
  static constexpr const char* kModifyById = "modifyById";
  static constexpr const char* kModificationDate = "modificationDate";
  // An open-ended period is written with kOpenValidTo as its end and not with null. A plain
  // comparison of a date with validFrom and validTo then works without a separate branch for rows
  // that have no end.
  static constexpr const char* kValidFrom = "validFrom";
  static constexpr const char* kValidTo = "validTo";
  static constexpr const char* kEditLocked = "editLocked";
  static constexpr const char* kIsFemale = "isFemale";
  // birthDate exists from version 0 and birthYear comes with the upgrade. A statement that names
  // both needs the upgraded table.
  static constexpr const char* kBirthDate = "birthDate";
  static constexpr const char* kBirthYear = "birthYear";
  static constexpr const char* kTechnicianCode = "technicianCode";
  static constexpr const char* kMechanicCode = "mechanicCode";
  static constexpr const char* kLastLabelNum = "lastLabelNum";
  static constexpr const char* kOsvedceniCislo = "osvedceniCislo";
  static constexpr const char* kOsvedceniStk = "osvedceniSTK";
  static constexpr const char* kOsvedceniAdr = "osvedceniADR";
  static constexpr const char* kOsvedceniK = "osvedceniK";
  static constexpr const char* kOsvedceniBenzin = "osvedceniBenzin";
  static constexpr const char* kOsvedceniNafta = "osvedceniNafta";
  static constexpr const char* kOsvedceniPlyn = "osvedceniPlyn";
  static constexpr const char* kRazitkoAdr = "razitkoADR";
  static constexpr const char* kRazitkoK = "razitkoK";
  static constexpr const char* kPlatne = "platne";
  // Here stk, sme and uctenky are upgrade columns, while VehicleMark, VehicleMarkType and
  // VehicleCategory have stk and sme from version 0. Whether a column of this name may be used
  // thus depends on the table.
  static constexpr const char* kStk = "stk";
  static constexpr const char* kSme = "sme";
  static constexpr const char* kUctenky = "uctenky";
  static constexpr const char* kStkMechanicCode = "stkMechanicCode";
  static constexpr const char* kKodUzivatele = "kodUzivatele";
  static constexpr const char* kCertificateNumber = "certificateNumber";
  static constexpr const char* kCertificateNumberAdr = "certificateNumberADR";
  // Holds 34 of the 42 column constants; the other 8 are in kUpgradeColumns. A query against a
  // table that has not been upgraded can name the columns of this list and no others.
  static constexpr std::array kBaseColumns{kId,
                                           kUserName,
                                           kPassword,
                                           kUserLevel,
                                           kTitle,
                                           kFirstName,
                                           kLastName,
                                           kEmail,
                                           kDescription,
                                           kLastLogon,
                                           kLocked,
                                           kCreatedById,
                                           kCreatedDate,
                                           kModifyById,
                                           kModificationDate,
                                           kValidFrom,
                                           kValidTo,
                                           kEditLocked,
                                           kIsFemale,
                                           kBirthDate,
                                           kTechnicianCode,
                                           kMechanicCode,
                                           kOsvedceniCislo,
                                           kOsvedceniStk,
                                           kOsvedceniAdr,
                                           kOsvedceniK,
                                           kOsvedceniBenzin,
                                           kOsvedceniNafta,
                                           kOsvedceniPlyn,
                                           kRazitkoAdr,
                                           kRazitkoK,
                                           kPlatne,
                                           kCertificateNumber,
                                           kCertificateNumberAdr};
  static constexpr std::array kUpgradeColumns{
      kUserNameIstp, kBirthYear, kLastLabelNum,    kStk,
      kSme,          kUctenky,   kStkMechanicCode, kKodUzivatele};

  /// Values of platne and locked.
  static constexpr int kActive = 1;
  // The number 1 has opposite senses in the two columns: platne 1 marks an active user, locked 1 a
  // locked account. A user who may work has kActive in platne and something other than
  // kLockedAccount in locked, so the two conditions cannot share one constant.
  static constexpr int kRetired = 0;
  static constexpr int kLockedAccount = 1;
  /// userLevel (a bit set of UserLevel.userLevel) of users that the server creates.
  static constexpr int kLevelTechnician = 16;
  // A level is a sum of bits and is tested with &, not with ==. The technician bit is 16 and the
  // mechanic bit 32768; kLevelPersonalCode is their sum, 32784, and passes the test for either.
  // Since 32768 is above the largest signed 16-bit number, a level must be kept in a type of at
  // least 32 bits.
  static constexpr int kLevelMechanic = 32768;
  static constexpr int kLevelPersonalCode = 32784;
  // This is 32768 + 16384: the mechanic bit and one more bit that has no constant here. The bit of
  // kLevelTechnician is not set, as 49152 & 16 is 0, so a test for that bit does not find users
  // created with this level.
  static constexpr int kLevelNewTechnician = 49152;
  /// Pseudo-user of the sibling document-reader application.
  static constexpr int kDocumentReaderId = -1;
  /// Beginnings of technician and mechanic codes.
  static constexpr const char* kTechnicianCodePrefix = "CZ-T-";
  // Both prefixes are five characters long and differ just in the fourth, T against M. A
  // comparison that stops after "CZ-" cannot tell the two kinds of code apart.
  static constexpr const char* kMechanicCodePrefix = "CZ-M-";
};

/// Access levels; each row is one bit of User_.userLevel.
struct UserLevel {
  // At version 0 this table has id and levelCode but not userLevel, the column that holds the bit.
  // User_.userLevel is older and is in the base list there. Matching users to rights through the
  // bit therefore needs the upgraded table, not just the user's own column.
  static constexpr const char* kTable = "UserLevel";
  static constexpr const char* kId = "id";
  static constexpr const char* kUserLevel = "userLevel";
  static constexpr const char* kLevelCode = "levelCode";
  static constexpr const char* kSme = "sme";
  static constexpr std::array kBaseColumns{kId, kLevelCode};
  static constexpr std::array kUpgradeColumns{kUserLevel, kSme};

  /// Values of sme: which application the right belongs to.
  static constexpr int kStkRight = 0;
  // A right belongs to one of three applications, so code that treats sme as a yes/no flag here
  // would count receipts rights, value 2, as emission rights. Compare with the constant instead of
  // testing for nonzero.
  static constexpr int kSmeRight = 1;
  static constexpr int kReceiptsRight = 2;
};

/// Sticker movements.
struct LabelRecords {
  // sme is an upgrade column here and has no constants for its values in this struct. The meanings
  // given in Jobs and UserLevel are declared for those tables and are not stated for this one.
  static constexpr const char* kTable = "LabelRecords";
  static constexpr const char* kId = "id";
  static constexpr const char* kMoveTo = "moveTo";
  static constexpr const char* kSme = "sme";
  static constexpr std::array kBaseColumns{kId, kMoveTo};
  static constexpr std::array kUpgradeColumns{kSme};
};

/// The testing station itself.
struct VehicleTestingStation {
  // Which contact columns are old differs between this table and Customer. Here email is a base
  // column and ico an upgrade column; in Customer it is the other way round. Copying a column list
  // from one to the other would name columns that an older database does not have.
  static constexpr const char* kTable = "VehicleTestingStation";
  static constexpr const char* kId = "id";
  static constexpr const char* kNonPublic = "nonPublic";
  static constexpr const char* kProvozovatel = "provozovatel";
  static constexpr const char* kStreet = "street";
  static constexpr const char* kCity = "city";
  static constexpr const char* kPostCode = "postCode";
  static constexpr const char* kPhone = "phone";
  static constexpr const char* kFax = "fax";
  static constexpr const char* kEmail = "email";
  static constexpr const char* kIco = "ico";
  static constexpr const char* kDic = "dic";
  static constexpr const char* kStkSme = "stksme";
  static constexpr const char* kValidFrom = "validFrom";
  static constexpr const char* kValidTo = "validTo";
  // In this struct kActive is the name of a column, a string, whereas User_::kActive is the number
  // 1 stored in platne. The underscore in active_ is part of the SQL name and appears in Customer
  // as well.
  static constexpr const char* kActive = "active_";
  static constexpr const char* kCreatedById = "createdById";
  static constexpr const char* kCreatedDate = "createdDate";
  static constexpr const char* kModifyById = "modifyById";
  static constexpr const char* kModificationDate = "modificationDate";
  static constexpr const char* kEditLocked = "editLocked";
  static constexpr const char* kEmissionNumber = "emissionNumber";
  static constexpr const char* kPlatne = "platne";
  static constexpr std::array kBaseColumns{
      kId,         kStreet,           kCity,       kPostCode,       kPhone,       kFax,
      kEmail,      kValidFrom,        kValidTo,    kActive,         kCreatedById, kCreatedDate,
      kModifyById, kModificationDate, kEditLocked, kEmissionNumber, kPlatne};
  static constexpr std::array kUpgradeColumns{kNonPublic, kProvozovatel, kIco, kDic, kStkSme};
};

// The 18 columns are all base columns, so there is no kUpgradeColumns. The same holds for many
// structs below, and a template that walks both lists has to allow for the missing member, as
// naming it there does not compile.
struct Vehicle {
  static constexpr const char* kTable = "Vehicle";
  static constexpr const char* kId = "id";
  static constexpr const char* kType = "type_";
  static constexpr const char* kCategory = "category";
  static constexpr const char* kDesign = "design";
  static constexpr const char* kMark = "mark";
  static constexpr const char* kMarkType = "markType";
  static constexpr const char* kColor = "color";
  static constexpr const char* kColorNote = "colorNote";
  static constexpr const char* kCountry = "country";
  static constexpr const char* kVin = "vin";
  static constexpr const char* kProduceYearDate = "produceYearDate";
  static constexpr const char* kEngineType = "engineType";
  static constexpr const char* kEngineManufacturer = "engineManufacturer";
  static constexpr const char* kEngineNumber = "engineNumber";
  static constexpr const char* kRegistrationDate = "registrationDate";
  static constexpr const char* kRegistrationNumber = "registrationNumber";
  static constexpr const char* kRegistrationCertificateNo = "registrationCertificateNo";
  static constexpr const char* kFuel = "fuel";
  static constexpr std::array kBaseColumns{kId,
                                           kType,
                                           kCategory,
                                           kDesign,
                                           kMark,
                                           kMarkType,
                                           kColor,
                                           kColorNote,
                                           kCountry,
                                           kVin,
                                           kProduceYearDate,
                                           kEngineType,
                                           kEngineManufacturer,
                                           kEngineNumber,
                                           kRegistrationDate,
                                           kRegistrationNumber,
                                           kRegistrationCertificateNo,
                                           kFuel};
};

// Shares the columns id, name, stk and sme with VehicleMarkType. A query that joins the two has to
// qualify these with a table name or alias, and has to give at least one of the two name columns
// an alias of its own if the result is read by column name.
struct VehicleMark {
  static constexpr const char* kTable = "VehicleMark";
  static constexpr const char* kId = "id";
  static constexpr const char* kName = "name";
  static constexpr const char* kStk = "stk";
  static constexpr const char* kSme = "sme";
  static constexpr std::array kBaseColumns{kId, kName, kStk, kSme};
};

// The column vehicleMark folds to the same name as the table VehicleMark, which Firebird allows
// because tables and columns are named separately. Use kVehicleMark for the column and
// VehicleMark::kTable for the table, even though the two texts differ just in case.
struct VehicleMarkType {
  static constexpr const char* kTable = "VehicleMarkType";
  static constexpr const char* kId = "id";
  static constexpr const char* kVehicleMark = "vehicleMark";
  static constexpr const char* kName = "name";
  static constexpr const char* kType = "type_";
  static constexpr const char* kStk = "stk";
  static constexpr const char* kSme = "sme";
  static constexpr std::array kBaseColumns{kId, kVehicleMark, kName, kType, kStk, kSme};
};

// maxValidityPeriod, code and name also occur in VehicleCategory. In a join through
// VehicleCategory2Type these must be qualified, or Firebird cannot tell which table's period is
// meant.
struct VehicleType {
  static constexpr const char* kTable = "VehicleType";
  static constexpr const char* kId = "id";
  static constexpr const char* kName = "name";
  static constexpr const char* kCode = "code";
  static constexpr const char* kMaxValidityPeriod = "maxValidityPeriod";
  static constexpr std::array kBaseColumns{kId, kName, kCode, kMaxValidityPeriod};
};

// Rows that the upgrade inserts here take IDs from kAddedRowMinId, 9000000, upwards. A new ID for
// such a row is therefore sought within that range; the plain maximum of the table would, while no
// added row exists, continue the desktop application's own numbering.
struct VehicleCategory {
  static constexpr const char* kTable = "VehicleCategory";
  static constexpr const char* kId = "id";
  static constexpr const char* kCode = "code";
  static constexpr const char* kName = "name";
  static constexpr const char* kOrderNumber = "orderNumber";
  static constexpr const char* kMaxValidityPeriod = "maxValidityPeriod";
  static constexpr const char* kStk = "stk";
  static constexpr const char* kSme = "sme";
  static constexpr const char* kPopis = "popis";
  static constexpr std::array kBaseColumns{kId,  kCode, kName, kOrderNumber, kMaxValidityPeriod,
                                           kStk, kSme};
  // Missing at version 0, so a listing of categories for an older database has to make do with
  // code and name.
  static constexpr std::array kUpgradeColumns{kPopis};
};

/// Which categories a vehicle type allows.
struct VehicleCategory2Type {
  // One row allows one pair of category and type, and either side can occur in many rows. Listing
  // the categories of a type means filtering by vehicleType and joining on vehicleCategory; id
  // identifies the pair and is neither a category nor a type.
  static constexpr const char* kTable = "VehicleCategory2Type";
  static constexpr const char* kId = "id";
  static constexpr const char* kVehicleCategory = "vehicleCategory";
  static constexpr const char* kVehicleType = "vehicleType";
  static constexpr std::array kBaseColumns{kId, kVehicleCategory, kVehicleType};
};

// Where a code table has the kNoneId entry, a reference holding 0 still finds a row in an inner
// join, whereas a null reference would drop the record from the result.
struct VehicleDesign {
  static constexpr const char* kTable = "VehicleDesign";
  static constexpr const char* kId = "id";
  static constexpr const char* kName = "name";
  static constexpr std::array kBaseColumns{kId, kName};
};

// The list has one element, since id is the one column of this table that is named in the
// programs. This shows that kBaseColumns is a list of what must be present and not a full
// description: a check may report a listed column as missing, but must not treat an extra column
// as an error.
struct VehicleColor {
  static constexpr const char* kTable = "VehicleColor";
  static constexpr const char* kId = "id";
  static constexpr std::array kBaseColumns{kId};
};

struct VehicleCountry {
  static constexpr const char* kTable = "VehicleCountry";
  static constexpr const char* kId = "id";
  static constexpr const char* kName = "name";
  static constexpr std::array kBaseColumns{kId, kName};
};

struct Fuel {
  static constexpr const char* kTable = "Fuel";
  static constexpr const char* kId = "id";
  static constexpr const char* kName = "name";
  static constexpr std::array kBaseColumns{kId, kName};

  /// The stored name that stands for the state system's fuel kSmesCode.
  static constexpr const char* kSmesName = "BA SMĚS";
  // The name has an accented letter and the code does not, so neither can be derived from the
  // other by changing case. The name is also longer in UTF-8 than its seven characters, and in a
  // single-byte code page its bytes differ. Stored text must be brought to the same encoding
  // before it is compared with kSmesName.
  static constexpr const char* kSmesCode = "SMES";
};

/// Code lists of the state system, told apart by type_.
struct ETSLicence {
  // Several code lists share this table, so a code alone does not identify an entry. A lookup has
  // to filter by type_ as well, or it may return an entry of another list that happens to have the
  // same code.
  static constexpr const char* kTable = "ETSLicence";
  static constexpr const char* kId = "id";
  static constexpr const char* kType = "type_";
  static constexpr const char* kCode = "code";
  static constexpr const char* kName = "name";
  static constexpr std::array kBaseColumns{kId, kType, kCode, kName};

  /// Values of type_.
  static constexpr const char* kFuelMain = "FuelMain";
  // These strings are values and go into a statement as parameters, not as identifiers. Firebird's
  // folding to upper case does not touch them, so the capital first letters have to stay as they
  // are stored.
  static constexpr const char* kFuelAlternative = "FuelAlternative";
  static constexpr const char* kEmissionSystem = "EmissionSystem";
};

// Apart from id, a row has three codes: code, codeVR and codeType. They are separate columns with
// separate sets of values, so a value read from one must not be looked up in another. Of the
// columns named here, sme is the one that an older database lacks.
struct TechInspectionType {
  static constexpr const char* kTable = "TechInspectionType";
  static constexpr const char* kId = "id";
  static constexpr const char* kCode = "code";
  static constexpr const char* kCodeVr = "codeVR";
  static constexpr const char* kCodeType = "codeType";
  static constexpr const char* kEditLocked = "editLocked";
  static constexpr const char* kOrderNumber = "orderNumber";
  static constexpr const char* kEmissionRequired = "emissionRequired";
  static constexpr const char* kPlatne = "platne";
  static constexpr const char* kSme = "sme";
  static constexpr std::array kBaseColumns{kId,         kCode,        kCodeVr,           kCodeType,
                                           kEditLocked, kOrderNumber, kEmissionRequired, kPlatne};
  static constexpr std::array kUpgradeColumns{kSme};

  /// codeVR and codeType of the periodic inspection, the one emission measurements use.
  static constexpr const char* kPeriodicCodeVr = "PERI";
  // Belongs together with kPeriodicCodeVr: the periodic type is the row where codeVR is PERI and
  // codeType is P. Filtering by one of the two could also match other types that share that single
  // code.
  static constexpr const char* kPeriodicCodeType = "P";
};

// platne has no value constants in this struct; those for the column of the same name are declared
// in User_. editLocked is likewise named here without its values.
struct TechInspectionRange {
  static constexpr const char* kTable = "TechInspectionRange";
  static constexpr const char* kId = "id";
  static constexpr const char* kEditLocked = "editLocked";
  static constexpr const char* kPlatne = "platne";
  static constexpr std::array kBaseColumns{kId, kEditLocked, kPlatne};
};

// Two columns suffice here: code is the value that carries meaning outside the database, while id
// is the row's key. Writing one where the other is expected would store a wrong result without a
// type error if both are numbers.
struct TechInspectionResultRate {
  static constexpr const char* kTable = "TechInspectionResultRate";
  static constexpr const char* kId = "id";
  static constexpr const char* kCode = "code";
  static constexpr std::array kBaseColumns{kId, kCode};
};

// Of the 13 columns just email is added by the upgrade. Code that writes a customer to an older
// database must leave it out of the insert, not pass null for it, because naming the column is
// already enough for the statement to fail.
struct Customer {
  static constexpr const char* kTable = "Customer";
  static constexpr const char* kId = "id";
  static constexpr const char* kVehicleOwner = "vehicleOwner";
  static constexpr const char* kFirstName = "firstName";
  static constexpr const char* kLastName = "lastName";
  static constexpr const char* kTitle = "title";
  static constexpr const char* kStreet = "street";
  static constexpr const char* kCity = "city";
  static constexpr const char* kPostCode = "postCode";
  static constexpr const char* kIco = "ico";
  static constexpr const char* kEmail = "email";
  static constexpr const char* kActive = "active_";
  static constexpr const char* kModifyById = "modifyById";
  static constexpr const char* kModificationDate = "modificationDate";
  static constexpr std::array kBaseColumns{kId,    kVehicleOwner, kFirstName,  kLastName,
                                           kTitle, kStreet,       kCity,       kPostCode,
                                           kIco,   kActive,       kModifyById, kModificationDate};
  static constexpr std::array kUpgradeColumns{kEmail};
};

/// Emission result attached to an STK inspection.
struct Emission {
  // Not to be confused with InspectionSME, which holds the measurements themselves. emissionNumber
  // also occurs in VehicleTestingStation and emissionProtocolNumber in Inspection, so queries that
  // combine these tables have to qualify both names.
  static constexpr const char* kTable = "Emission";
  static constexpr const char* kId = "id";
  static constexpr const char* kEmissionNumber = "emissionNumber";
  static constexpr const char* kEmissionDate = "emissionDate";
  static constexpr const char* kEmissionProtocolNumber = "emissionProtocolNumber";
  static constexpr const char* kEmissionProtocolStickerNumber = "emissionProtocolStickerNumber";
  static constexpr std::array kBaseColumns{kId, kEmissionNumber, kEmissionDate,
                                           kEmissionProtocolNumber, kEmissionProtocolStickerNumber};
};

/// Dangerous-goods data of an inspection.
struct ADR {
  // Inspection.adr holds Inspection::kNoAdr, 0, when there is no such data. Code must test for
  // that value before it reads a row from here, and an inner join on adr is not a way to list
  // inspections in general, as it depends on a row with ID 0.
  static constexpr const char* kTable = "ADR";
  static constexpr const char* kId = "id";
  static constexpr const char* kEx2 = "ex2";
  static constexpr const char* kEx3 = "ex3";
  static constexpr const char* kFl = "fl";
  static constexpr const char* kOx = "ox";
  // The underscore is part of the SQL name; AT alone is a keyword in Firebird's SQL. The constant
  // leaves it out, so the name cannot be rebuilt from the constant's spelling.
  static constexpr const char* kAt = "at_";
  static constexpr const char* kMemu = "memu";
  static constexpr const char* kCisternCode = "cisternCode";
  static constexpr const char* kAdrCertificate = "adrCertificate";
  static constexpr const char* kPeriodicInspection = "periodicInspection";
  static constexpr const char* kInterPeriodicInspection = "interPeriodicInspection";
  static constexpr std::array kBaseColumns{kId,
                                           kEx2,
                                           kEx3,
                                           kFl,
                                           kOx,
                                           kAt,
                                           kMemu,
                                           kCisternCode,
                                           kAdrCertificate,
                                           kPeriodicInspection,
                                           kInterPeriodicInspection};
};

// Has the same three columns as Defect, so the column constants of the two structs are equal in
// text. A mix-up between them would still give a valid statement; the table name is what decides.
struct CarADRType {
  static constexpr const char* kTable = "CarADRType";
  static constexpr const char* kId = "id";
  static constexpr const char* kCode = "code";
  static constexpr const char* kName = "name";
  static constexpr std::array kBaseColumns{kId, kCode, kName};
};

// The table of defects that can be recorded, with a code and a name for each. The defects found in
// a given inspection are rows of InspectionDefects.
struct Defect {
  static constexpr const char* kTable = "Defect";
  static constexpr const char* kId = "id";
  static constexpr const char* kCode = "code";
  static constexpr const char* kName = "name";
  static constexpr std::array kBaseColumns{kId, kCode, kName};
};

// Offers a code but no name constant, unlike Defect. Its column kCode and that of Defect are both
// called code, so a query that reads the two together needs an alias for each.
struct DefectType {
  static constexpr const char* kTable = "DefectType";
  static constexpr const char* kId = "id";
  static constexpr const char* kCode = "code";
  static constexpr std::array kBaseColumns{kId, kCode};
};

/// Defects of an inspection; id is the inspection's id and repeats for each defect.
struct InspectionDefects {
  // Since id is not unique here, a select by id returns a set of rows, and an update or delete by
  // id touches all defects of that inspection at once. To address a single defect, defectId has to
  // be added to the condition. Code that expects one row per id would silently lose the rest.
  static constexpr const char* kTable = "InspectionDefects";
  static constexpr const char* kId = "id";
  static constexpr const char* kDefectId = "defectId";
  static constexpr const char* kDefectType = "defectType";
  static constexpr std::array kBaseColumns{kId, kDefectId, kDefectType};
};

/// Notes of an inspection; id is the inspection's id and repeats for each note.
struct InspectionNote {
  // No column that orders the notes is named here, and SQL promises no order without ORDER BY.
  // Code must not rely on notes coming back in the order in which they were written. As in
  // InspectionDefects, a condition on id alone covers the whole set.
  static constexpr const char* kTable = "InspectionNote";
  static constexpr const char* kId = "id";
  static constexpr const char* kNote = "note";
  static constexpr std::array kBaseColumns{kId, kNote};
};

// Built differently from InspectionDefects: the inspection is in a column of its own,
// inspectionId, beside id. A query copied from there with a condition on id would still run but
// select by the wrong column.
struct InspectionDefectsADR {
  static constexpr const char* kTable = "InspectionDefectsADR";
  static constexpr const char* kId = "id";
  static constexpr const char* kInspectionId = "inspectionId";
  static constexpr const char* kDefect = "defect";
  static constexpr std::array kBaseColumns{kId, kInspectionId, kDefect};
};

// A lookup by code or name can also find entries that are no longer in use if platne is left out
// of the condition. The struct names the column but declares no values for it.
struct EngineManufacturer {
  static constexpr const char* kTable = "EngineManufacturer";
  static constexpr const char* kId = "id";
  static constexpr const char* kCode = "code";
  static constexpr const char* kName = "name";
  static constexpr const char* kPlatne = "platne";
  static constexpr std::array kBaseColumns{kId, kCode, kName, kPlatne};
};

/// Tables that the upgrade creates; the station's applications use them, the server does not.
struct UpgradeTables {
  // These names are already in upper case, the form in which Firebird stores unquoted names. They
  // can be compared directly with the names in its system tables once the blank padding there is
  // trimmed, whereas mixed-case names such as Inspection::kTable have to be put in upper case
  // first. The struct has no kTable or column lists, so code that handles the other structs alike
  // cannot take this one.
  static constexpr const char* kMereniZazeh = "MERENIZAZEH";
  static constexpr const char* kMereniVznet = "MERENIVZNET";
  static constexpr const char* kLimityVznet = "LIMITYVZNET";
  static constexpr const char* kNadrze = "NADRZE";
  static constexpr const char* kMericiPristroj = "MERICIPRISTROJ";
  static constexpr const char* kReadiness = "READINESS";
  static constexpr const char* kCalIdCvn = "CALIDCVN";
  static constexpr const char* kSonda = "SONDA";
  static constexpr const char* kDtc = "DTC";
  static constexpr const char* kObdPid = "OBD_PID";
  static constexpr const char* kUser2Vts = "USER2VTS";
  static constexpr const char* kUctenkyDoklad = "UCTENKYDOKLAD";
  static constexpr const char* kUctenkyCenik = "UCTENKYCENIK";
  static constexpr const char* kUctenkyUkon = "UCTENKYUKON";
  static constexpr const char* kUctenkyPopisUkonu = "UCTENKYPOPISUKONU";
  static constexpr const char* kUctenkySazbaDph = "UCTENKYSAZBADPH";
  static constexpr const char* kUctenkyKategorie = "UCTENKYKATEGORIE";
  static constexpr const char* kUctenkyDodavatel = "UCTENKYDODAVATEL";
  static constexpr const char* kUctenkyObjednavky = "UCTENKYOBJEDNAVKY";
  static constexpr const char* kUctenkyFaTexty = "UCTENKYFATEXTY";
  static constexpr const char* kUctenkyUser2Dodavatel = "UCTENKYUSER2DODAVATEL";
  static constexpr const char* kUctenkyTerminal = "UCTENKYTERMINAL";
  // Lists the 22 constants above, each once. It is kept by hand: a new table constant that is not
  // added here stays invisible to code that walks the array. The tables are absent before the
  // upgrade, so finding one of them missing in an older database is expected and not a sign of
  // damage.
  static constexpr std::array kAll{kMereniZazeh,
                                   kMereniVznet,
                                   kLimityVznet,
                                   kNadrze,
                                   kMericiPristroj,
                                   kReadiness,
                                   kCalIdCvn,
                                   kSonda,
                                   kDtc,
                                   kObdPid,
                                   kUser2Vts,
                                   kUctenkyDoklad,
                                   kUctenkyCenik,
                                   kUctenkyUkon,
                                   kUctenkyPopisUkonu,
                                   kUctenkySazbaDph,
                                   kUctenkyKategorie,
                                   kUctenkyDodavatel,
                                   kUctenkyObjednavky,
                                   kUctenkyFaTexty,
                                   kUctenkyUser2Dodavatel,
                                   kUctenkyTerminal};
};

}  // namespace schema
