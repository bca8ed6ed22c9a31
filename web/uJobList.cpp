/*
 * Reads the Jobs table for the lists, for single jobs and for the counts of a day. A list function
 * packs its condition, order and parameter binding into one TListQuery, and ReadList runs it
 * twice: over the whole list for the totals, then for the rows of one page. Lists and details
 * share ReadSummary, so a query that feeds it must select the columns of SummaryColumns, by name
 * or through j.*. The connection must be open before any of these reads.
 */
#include "web/uJobList.h"

#include <Poco/String.h>

#include <functional>

#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "istp/uISTP.h"
#include "web/uPhotoStore.h"
#include "web/uSqlText.h"

namespace {

using schema::Jobs;
using schema::User_;
using Status = schema::InspectionStatus;

/// The columns that every list reads: the job, its user's name and its photo counters.
std::string SummaryColumns() {
  std::string columns =
      SqlLine("j.", Jobs::kId, ", j.", Jobs::kSme, ", j.", Jobs::kInspectionStatus, ", j.",
              Jobs::kProtocolNumber, ", j.", Jobs::kVehicleMark, ", j.", Jobs::kRegistrationNumber,
              ", j.", Jobs::kBeginDate, ", j.", Jobs::kFinishDate, ", u.", User_::kFirstName,
              ", u.", User_::kLastName);
  // The counters come from the same type table that ReceivedTypes walks, so a new type is selected
  // and read together.
  for (const TPhotoType& type : PhotoTypes()) columns += SqlLine(", j.", type.Code);
  return columns;
}

std::string FromJobsAndUsers() {
  // The left join keeps a job whose technician has no user row; its name columns are then null.
  return SqlLine("FROM ", Jobs::kTable, " j LEFT JOIN ", User_::kTable, " u ON u.", User_::kId,
                 "=j.", Jobs::kTechnician);
}

std::optional<Poco::DateTime> OptionalTime(const TFBField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsDateTime();
}

std::string FullName(const TFBQuery& query) {
  std::string first = query.FieldByName(User_::kFirstName).AsString();
  const std::string last = query.FieldByName(User_::kLastName).AsString();
  // The space goes in only between two non-empty parts, so a single name gets no stray blank.
  if (!first.empty() && !last.empty()) first += " ";
  return first + last;
}

/// The photo types of the row with at least one photo received.
int ReceivedTypes(const TFBQuery& query) {
  // Counts types, not photos: counters of 3, 0 and 1 give 2.
  int received = 0;
  for (const TPhotoType& type : PhotoTypes()) {
    if (query.FieldByName(type.Code).AsInteger() > 0) ++received;
  }
  return received;
}

TJobSummary ReadSummary(const TFBQuery& query) {
  TJobSummary job;
  job.Id = query.FieldByName(Jobs::kId).AsInteger();
  job.Code = query.FieldByName(Jobs::kProtocolNumber).AsString();
  job.Kind = JobKindOf(query.FieldByName(Jobs::kSme).AsInteger(), job.Code);
  job.Status = query.FieldByName(Jobs::kInspectionStatus).AsInteger();
  job.Technician = FullName(query);
  job.VehicleMark = query.FieldByName(Jobs::kVehicleMark).AsString();
  job.RegistrationNumber = query.FieldByName(Jobs::kRegistrationNumber).AsString();
  job.Begin = OptionalTime(query.FieldByName(Jobs::kBeginDate));
  job.Finish = OptionalTime(query.FieldByName(Jobs::kFinishDate));
  job.Photos = ReceivedTypes(query);
  return job;
}

/// A list's condition (SQL text of our own with its parameters set by `bind`), its order, and
/// the page wanted.
struct TListQuery {
  // Must name its columns through the alias j, which both the counting and the paging statement
  // give to Jobs.
  std::string where;
  // Must work inside the page's subquery and after the outer joins, so it too uses only j.
  std::string order;
  // Sets the parameters of `where` alone and is called once per statement; ReadList sets the page
  // bounds itself.
  std::function<void(TFBQuery&)> bind;
};

/// The list's rows per kind and in all: only the two columns that decide the kind are read.
void CountList(const TListQuery& list, TJobPage& page) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT j.", Jobs::kSme, ", j.", Jobs::kProtocolNumber));
  query.SQL.Add(SqlLine("FROM ", Jobs::kTable, " j"));
  query.SQL.Add(list.where);
  list.bind(query);
  for (query.Open(); !query.Eof(); query.Next()) {
    // The kind can depend on parsing the code, so the rows are counted here and not grouped in
    // SQL.
    const TJobKind kind = JobKindOf(query.Field(0).AsInteger(), query.Field(1).AsString());
    // The enum value is the index, so kJobKindCount must grow with TJobKind.
    ++page.PerKind[static_cast<std::size_t>(kind)];
    ++page.Total;
  }
}

TJobPage ReadList(const TListQuery& list, int page_number) {
  TJobPage page;
  CountList(list, page);
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT " + SummaryColumns());
  // The page's numbers first: the sort then moves two columns of the list's rows, not all.
  query.SQL.Add(SqlLine("FROM (SELECT j.", Jobs::kId, " FROM ", Jobs::kTable, " j"));
  query.SQL.Add(list.where);
  query.SQL.Add(list.order);
  query.SQL.Add("ROWS :prvni TO :posledni) s");
  query.SQL.Add(SqlLine("JOIN ", Jobs::kTable, " j ON j.", Jobs::kId, "=s.", Jobs::kId));
  query.SQL.Add(
      SqlLine("LEFT JOIN ", User_::kTable, " u ON u.", User_::kId, "=j.", Jobs::kTechnician));
  // A join does not promise to keep the subquery's order, so the page's rows are sorted again.
  query.SQL.Add(list.order);
  list.bind(query);
  // ROWS counts from 1 and includes both ends: with 100 rows per page, page 2 reads rows 101 to
  // 200. A page past the end has no rows but still carries the totals.
  query.ParamByName("prvni").SetInteger((page_number - 1) * kJobsPerPage + 1);
  query.ParamByName("posledni").SetInteger(page_number * kJobsPerPage);
  for (query.Open(); !query.Eof(); query.Next()) page.Rows.push_back(ReadSummary(query));
  return page;
}

Poco::DateTime StartOfDay(const Poco::DateTime& day) {
  return Poco::DateTime(day.year(), day.month(), day.day());
}

/// "column >= :od AND column < :do" for the day, bound by `BindDay`.
std::string WithinDay(const char* column) {
  // The end is excluded, so a time of exactly midnight belongs to the day it opens, and the last
  // fraction of a second before it is not lost.
  return SqlLine("j.", column, ">=:od AND j.", column, "<:do");
}

void BindDay(TFBQuery& query, const Poco::DateTime& day) {
  // The time of day in `day` is dropped: 5 March 14:20 binds 5 March 00:00 as :od and 6 March
  // 00:00 as :do.
  const Poco::DateTime start = StartOfDay(day);
  query.ParamByName("od").SetTimestamp(start);
  query.ParamByName("do").SetTimestamp(start + Poco::Timespan(1, 0, 0, 0, 0));
}

bool HasColumn(const TFBQuery& query, const std::string& name) {
  for (int i = 0; i < query.FieldCount(); ++i) {
    // Firebird stores unquoted names in upper case, so the case of the schema constant must not
    // matter.
    if (Poco::icompare(query.Field(i).Name(), name) == 0) return true;
  }
  return false;
}

/// An integer column that an older schema may lack; 0 then.
int OptionalInteger(const TFBQuery& query, const std::string& name) {
  return HasColumn(query, name) ? query.FieldByName(name).AsInteger() : 0;
}

std::optional<TJobDetail> ReadDetail(TFBQuery& query) {
  query.Open();
  if (query.Eof()) return std::nullopt;
  TJobDetail job;
  job.Summary = ReadSummary(query);
  job.InspectionId = OptionalInteger(query, Jobs::kInspectionId);
  job.TechnicianId = query.FieldByName(Jobs::kTechnician).AsInteger();
  job.Vehicle = OptionalInteger(query, Jobs::kVehicle);
  job.Doklad = OptionalInteger(query, Jobs::kDoklad);
  job.UkonId = OptionalInteger(query, Jobs::kUkonId);
  for (const TPhotoType& type : PhotoTypes()) {
    TJobPhoto photo;
    // Only a pointer is kept, so the table behind PhotoTypes() must outlive the job.
    photo.Type = &type;
    photo.Count = query.FieldByName(type.Code).AsInteger();
    // Any non-null value counts as a recorded folder, even an empty text.
    photo.HasFolder = !query.FieldByName(type.Code + std::string(Jobs::kFolderSuffix)).IsNull();
    const std::string crc = type.Code + std::string(Jobs::kCrc32Suffix);
    if (HasColumn(query, crc)) photo.Crc32 = query.FieldByName(crc).AsString();
    job.PhotoTypes.push_back(std::move(photo));
  }
  return job;
}

/// The whole row: which of the later columns exist depends on the schema's version.
void SelectDetail(TFBQuery& query) {
  query.SQL.Add(SqlLine("SELECT j.*, u.", User_::kFirstName, ", u.", User_::kLastName));
  query.SQL.Add(FromJobsAndUsers());
}

}  // namespace

// The reads use Firebird without a null test of their own, so callers ask here first.
bool IsJobDatabaseOpen() { return Firebird != nullptr && Firebird->IsDatabaseOpen(0); }

TJobKind JobKindOf(int ASme, const std::string& ACode) {
  // Any other value of ASme makes an inspection, and the code is not parsed.
  if (ASme != Jobs::kSmeJob) return TJobKind::kInspection;
  return ParseCode(TParseKind::Inspection, ACode).Druh == kStkEmission ? TJobKind::kStkEmission
                                                                       : TJobKind::kEmission;
}

const char* JobKindText(TJobKind AKind) {
  switch (AKind) {
    case TJobKind::kInspection:
      return "Technická prohlídka";
    case TJobKind::kStkEmission:
      return "Měření emisí v rámci STK";
    case TJobKind::kEmission:
      return "Měření emisí";
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn when a
  // new kind lacks its text.
  return "";
}

TJobPage ActiveJobs(int APage) {
  // The id breaks ties between equal start times. Without it such rows could change places between
  // two queries, and a job could show on two pages or on none.
  const TListQuery list{
      SqlLine("WHERE j.", Jobs::kInspectionStatus, "=:stav"),
      SqlLine("ORDER BY j.", Jobs::kBeginDate, " DESC, j.", Jobs::kId, " DESC"),
      [](TFBQuery& query) { query.ParamByName("stav").SetInteger(Status::kInProgress); }};
  return ReadList(list, APage);
}

TJobPage FinishedJobs(const Poco::DateTime& ADay, int APage) {
  // The lambda holds ADay by reference, which works because ReadList calls it before this function
  // returns.
  const TListQuery list{
      SqlLine("WHERE j.", Jobs::kInspectionStatus, "=:stav AND ", WithinDay(Jobs::kFinishDate)),
      SqlLine("ORDER BY j.", Jobs::kFinishDate, " DESC, j.", Jobs::kId, " DESC"),
      [&ADay](TFBQuery& query) {
        query.ParamByName("stav").SetInteger(Status::kFinished);
        BindDay(query, ADay);
      }};
  return ReadList(list, APage);
}

std::optional<TJobDetail> FindJobById(int AId) {
  TFBQuery query(Firebird->Connection(0));
  SelectDetail(query);
  query.SQL.Add(SqlLine("WHERE j.", Jobs::kId, "=:id"));
  query.ParamByName("id").SetInteger(AId);
  return ReadDetail(query);
}

std::optional<TJobDetail> FindJobByCode(const std::string& ACode) {
  TFBQuery query(Firebird->Connection(0));
  SelectDetail(query);
  query.SQL.Add(SqlLine("WHERE j.", Jobs::kProtocolNumber, "=:kod"));
  // Several rows may carry the same code; the highest id counts as the newest.
  query.SQL.Add(SqlLine("ORDER BY j.", Jobs::kId, " DESC ROWS 1"));
  query.ParamByName("kod").SetString(ACode);
  return ReadDetail(query);
}

// The two queries pick jobs by different times: a job begun on Monday and finished on Tuesday adds
// to Monday's Starts and Photos and to Tuesday's Closes. Its photo types count for Monday even
// when the photos arrive later.
TDayCounts DayCounts(const Poco::DateTime& ADay) {
  TDayCounts counts;
  {
    TFBQuery started(Firebird->Connection(0));
    std::string columns = SqlLine("j.", Jobs::kId);
    for (const TPhotoType& type : PhotoTypes()) columns += SqlLine(", j.", type.Code);
    started.SQL.Add("SELECT " + columns);
    started.SQL.Add(SqlLine("FROM ", Jobs::kTable, " j WHERE ", WithinDay(Jobs::kBeginDate)));
    BindDay(started, ADay);
    for (started.Open(); !started.Eof(); started.Next()) {
      ++counts.Starts;
      counts.Photos += ReceivedTypes(started);
    }
  }
  TFBQuery finished(Firebird->Connection(0));
  finished.SQL.Add(SqlLine("SELECT COUNT(*) FROM ", Jobs::kTable, " j"));
  finished.SQL.Add(
      SqlLine("WHERE j.", Jobs::kInspectionStatus, "=:stav AND ", WithinDay(Jobs::kFinishDate)));
  finished.ParamByName("stav").SetInteger(Status::kFinished);
  BindDay(finished, ADay);
  finished.Open();
  // COUNT(*) returns a row even for a day without jobs, so no Eof test is needed.
  counts.Closes = finished.Field(0).AsInteger();
  return counts;
}
