// The look-ups of the start handlers that find or create users, vehicles, fuels and code-list
// entries in the shared database (slot 0 of the global TFirebird).
//
// Each operation runs its own queries and frees them. Database failures throw EFBError. A row
// is looked up without any lock of ours; only a missing one is looked up again and inserted under
// a lock per table (RecordLocks), so that simultaneous starts never create the same row twice and
// a start that waits on the database for a new row stalls no start that finds its rows. Every new
// row takes its number at its own insert.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "istp/uISTP.h"
#include "web/uKeyedMutex.h"

/// Locks per table name around "look up again, else insert" within this process. No lock of
/// this set is taken while one is held.
TKeyedMutex& RecordLocks();

/// For a row that an unlocked look-up did not find: takes the lock of ATable in RecordLocks(),
/// looks again with AFind (an id, 0 when none) and gives what it finds, else the id AInsert gives.
int InsertUnlessFound(const char* ATable, const std::function<int()>& AFind,
                      const std::function<int()>& AInsert);

/// A user that a start records: a valid, unlocked User_ row whose validity runs from now on.
struct RNewUser {
  int UserLevel = 0;
  std::string FirstName;
  std::string LastName;
  const char* CodeColumn = nullptr;  // the column of Code, one of User_'s code columns
  std::string Code;
  std::vector<std::pair<const char*, int>> Flags;  // further User_ columns (stk, sme, ...) set
};

/// Inserts the user and gives its id (from 9000000 on). The caller holds the User_ lock of
/// RecordLocks() from its second look-up to here (InsertUnlessFound), so that a user is never
/// created twice.
int InsertUser(const RNewUser& AUser);

/// id of the valid user (platne 1) named AName (surname first, split at its first blank) whose
/// code column holds ACode. The column is kodUzivatele for a code of 16 characters, else
/// technicianCode unless AMechanic, else stkMechanicCode for a code of 18 characters whose
/// positions 6 and 7 are "00", else mechanicCode. A user of that name without the code gets it
/// written into the column; an unknown user is created (id from 9000000 on).
int FindOrCreateUser(const std::string& AName, const std::string& ACode, bool AMechanic);

/// id of the Vehicle that matches the measurement's vehicle (type, category, make, model, VIN,
/// year, engine type, first registration, fuel, plate and, when given, engine number); a new
/// vehicle, make or model is created. An unknown type, category or fuel counts as 0.
int FindOrCreateVehicle(const RMeasurementInfoResponse& AInfo);

/// id of the first row of ATable whose type_ is AType and whose AColumn is AValue; 0 when none.
/// ATable and AColumn must be the program's own constants.
int FindCodeListID(const std::string& ATable, const std::string& AColumn, const std::string& AType,
                   const std::string& AValue);

/// id of the periodic inspection type (codeVR "PERI", codeType "P"); 0 when none.
int GetPeriodicInspectionType();

/// id of the fuel: with an alternative fuel, the first Fuel whose name contains both names
/// (letter case counts); without one, the Fuel named AMain ("SMES" stands for "BA SMĚS"); 0 when
/// none.
int FindFuelID(const std::string& AMain, const std::string& AAlternative);
