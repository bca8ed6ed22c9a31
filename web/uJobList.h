// What the administrator's pages read from Jobs: the inspections in progress, the finished ones
// of a day, one inspection, and the counts of a day. Every read is a query of its own on slot 0
// with named parameters; nothing of a request goes into statement text.
#pragma once

#include <Poco/DateTime.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

struct TPhotoType;

/// Whether slot 0 is there and open: every read below needs it.
bool IsJobDatabaseOpen();

/// The kinds of job the pages tell apart.
enum class TJobKind { kInspection, kStkEmission, kEmission };
inline constexpr std::size_t kJobKindCount = 3;

/// An STK job is an inspection; an SME job is a measurement at an STK station when its code
/// says so (ParseCode), else one of an emission station.
TJobKind JobKindOf(int ASme, const std::string& ACode);
/// "Technická prohlídka", "Měření emisí v rámci STK", "Měření emisí".
const char* JobKindText(TJobKind AKind);

/// Rows per page of the lists.
inline constexpr int kJobsPerPage = 100;

/// One Jobs row as the lists show it. Text is UTF-8 as stored; times are local.
struct TJobSummary {
  int Id = 0;
  TJobKind Kind = TJobKind::kInspection;
  int Status = 0;
  std::string Code;
  std::string Technician;  // first name and last name; empty without a user row
  std::string VehicleMark;
  std::string RegistrationNumber;
  std::optional<Poco::DateTime> Begin;
  std::optional<Poco::DateTime> Finish;
  /// Photo types with at least one photo received.
  int Photos = 0;
};

/// One page of a list and the number of rows of the whole list.
struct TJobPage {
  std::vector<TJobSummary> Rows;
  int Total = 0;
  std::array<int, kJobKindCount> PerKind{};  // the whole list's rows per TJobKind
};

/// Jobs in the started state, newest start first; APage counts from 1.
TJobPage ActiveJobs(int APage);
/// Jobs finished on ADay (by their finish time), latest finish first; APage counts from 1.
TJobPage FinishedJobs(const Poco::DateTime& ADay, int APage);

/// One photo type of a job: how many were received and whether a folder is recorded.
struct TJobPhoto {
  const TPhotoType* Type = nullptr;
  int Count = 0;
  bool HasFolder = false;
  std::string Crc32;  // empty where the schema has no checksum or none was stored
};

/// Everything of one Jobs row that an administrator reads.
struct TJobDetail {
  TJobSummary Summary;
  int InspectionId = 0;  // Inspection or InspectionSME row; 0 when none is recorded
  int TechnicianId = 0;
  int Vehicle = 0;
  int Doklad = 0;
  int UkonId = 0;
  std::vector<TJobPhoto> PhotoTypes;  // the twelve types in the order of the type table
};

/// The job of that id; empty when there is none.
std::optional<TJobDetail> FindJobById(int AId);
/// The newest job of that code; empty when there is none.
std::optional<TJobDetail> FindJobByCode(const std::string& ACode);

/// A day's counts: jobs started, photo types received by those jobs, jobs finished.
struct TDayCounts {
  int Starts = 0;
  int Photos = 0;
  int Closes = 0;
};
TDayCounts DayCounts(const Poco::DateTime& ADay);
