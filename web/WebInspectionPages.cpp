// The administrator's view of the inspections: those in progress, those finished on a day, and
// one inspection with its photos. Read-only; every value from the database or the request is
// escaped on its way into the page.
#include <Poco/DateTimeFormatter.h>
#include <Poco/NumberFormatter.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

#include "config/uCommon.h"
#include "db/uSchema.h"
#include "istp/uISTP.h"
#include "web/WebServer.h"
#include "web/uJobList.h"
#include "web/uPhotoStore.h"
#include "web/uWebText.h"

namespace {

// The pages hold Czech letters and dashes as UTF-8 literals, so Answer names the charset for the
// browser.
const char kPageContentType[] = "text/html;charset=UTF-8";
// Used by the in-progress list alone; the other two pages leave PageHead's refresh arguments at
// their defaults, an empty address and 0.
constexpr int kActiveRefreshSeconds = 30;
// Far beyond any station's day; a larger number is a typing error.
constexpr int kMaxPage = 100000;

/// A short message of the page, in its own paragraph.
std::string Message(const std::string& text) {
  // Takes plain text and escapes it here, so callers must not pass markup or text that is already
  // escaped.
  return "<p class=\"zprava\">" + HtmlValue(text) + "</p>";
}

// Puts its argument in unchanged, because JobLink and VehicleText hand it finished markup; a
// caller with plain text has to pass it through HtmlValue first.
std::string Cell(const std::string& html) { return "<td>" + html + "</td>"; }

std::string DateTimeText(const std::optional<Poco::DateTime>& time) {
  return time ? Poco::DateTimeFormatter::format(*time, "%d.%m.%Y %H:%M") : "–";
}

/// Hours and minutes of a non-negative span.
std::string MinutesText(const Poco::Timespan& span) {
  // Seconds are dropped, not rounded: 59 min 59 s gives "59 min". Minutes after the hour are
  // padded to two digits, so 125 minutes become 2 and 5 and read "2 h 05 min".
  const long minutes = static_cast<long>(span.totalMinutes());
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + Poco::NumberFormatter::format0(minutes % 60, 2) +
         " min";
}

std::string DurationText(const TJobSummary& job) {
  // A missing time or a finish before the begin gives a dash, which also keeps the span passed to
  // MinutesText non-negative. Equal times give "0 min".
  if (!job.Begin || !job.Finish || *job.Finish < *job.Begin) return "–";
  return MinutesText(*job.Finish - *job.Begin);
}

std::string RunningText(const TJobSummary& job) {
  // The clock is read once, so the comparison and the subtraction use the same moment and the span
  // cannot turn negative between them.
  const Poco::DateTime now = Now();
  if (!job.Begin || now < *job.Begin) return "–";
  return MinutesText(now - *job.Begin);
}

std::string StatusText(int status) {
  using Status = schema::InspectionStatus;
  switch (status) {
    case Status::kInProgress:
      return "rozpracovaná";
    case Status::kFinished:
      return "dokončená";
    case Status::kCancelled:
      return "zrušená";
  }
  // A status outside the three cases is shown as its bare number, so an unexpected database value
  // stays visible on the page.
  return std::to_string(status);
}

std::string JobLink(const TJobSummary& job) {
  return "<a href=\"/prohlidka?id=" + std::to_string(job.Id) + "\">" + HtmlValue(job.Code) + "</a>";
}

std::string VehicleText(const TJobSummary& job) {
  return HtmlValue(job.VehicleMark) + "<br>" + HtmlValue(job.RegistrationNumber);
}

/// The head of the three pages: the common header, the links between them, the layout table
/// closed.
void PageHead(TPageProducer& page, const std::string& title, const std::string& refresh_url = "",
              int refresh_seconds = 0) {
  WebPageHeader(page, title, refresh_url, refresh_seconds);
  WebLinkRow(page, {WebLinkCell("/", "Hlavní stránka"),
                    WebLinkCell("/aktivniProhlidky", "Rozpracované prohlídky"),
                    WebLinkCell("/dokonceneProhlidky", "Dokončené prohlídky", "right")});
  // Closes the layout table here, so that what the actions add next, their own tables included,
  // stands outside it.
  page.Add("</table>");
}

// The last step of every action: the footer has to be added before Content() is read, so nothing
// may be added to the page after this call.
void Answer(TWebResponse& response, TPageProducer& page) {
  WebFooter(page);
  response.SetContentType(kPageContentType);
  response.SetContent(page.Content());
}

/// The page number of "strana": 1 when absent; empty when it is not one.
std::optional<int> PageNumber(const TWebRequest& request) {
  const std::string text = request.QueryFields().get("strana", "");
  if (text.empty()) return 1;
  std::int32_t number = 0;
  // "0", "-1", "abc" and "100001" all come back empty, while "100000" is still accepted. Callers
  // must tell this empty result apart from the default of 1 and show a message.
  if (!TryInteger(text, number) || number < 1 || number > kMaxPage) return std::nullopt;
  return number;
}

/// A day written dd.mm.yyyy; empty for anything else or a day that does not exist.
std::optional<Poco::DateTime> ParseDay(const std::string& text) {
  // Builds the number digit by digit, "2024" going through 2, 20, 202 and 2024, and fails on a
  // sign or a space. It indexes without a range check and relies on the caller having tested the
  // length.
  const auto digits = [&](std::size_t from, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int day = 0;
  int month = 0;
  int year = 0;
  // The order of the tests matters: the length comes first because the later ones index up to
  // position 9, and isValid comes last because the digits calls fill day, month and year.
  // "29.02.2024" passes; "29.02.2023" has the right form but is refused by isValid.
  if (text.size() != 10 || text[2] != '.' || text[5] != '.' || !digits(0, 2, day) ||
      !digits(3, 2, month) || !digits(6, 4, year) || year < 1900 ||
      !Poco::DateTime::isValid(year, month, day)) {
    return std::nullopt;
  }
  return Poco::DateTime(year, month, day);
}

// Writes the same dd.mm.yyyy form that ParseDay reads, so a day put into a link comes back as the
// same day.
std::string DayText(const Poco::DateTime& day) {
  return Poco::DateTimeFormatter::format(day, "%d.%m.%Y");
}

/// "Strana n z m" with links to the neighbouring pages; `link` gives a page's address.
void AddPager(TPageProducer& page, int number, int total,
              const std::function<std::string(int)>& link) {
  // Rounds up: exactly kJobsPerPage jobs make 1 page and one more makes 2. A total of 0 would give
  // 0 pages, which max raises to 1, and then no pager is shown.
  const int pages = std::max(1, (total + kJobsPerPage - 1) / kJobsPerPage);
  if (pages == 1) return;
  std::string line = "<p class=\"strany\">";
  // The address from `link` goes into the attribute as it is, so the callback must already write
  // "&amp;" between parameters.
  if (number > 1) line += "<a href=\"" + link(number - 1) + "\">« předchozí</a> ";
  line += "strana " + std::to_string(number) + " z " + std::to_string(pages);
  if (number < pages) line += " <a href=\"" + link(number + 1) + "\">další »</a>";
  page.Add(line + "</p>");
}

/// The table of a list; with `finished` the end time and duration, else the minutes running.
void AddJobTable(TPageProducer& page, const std::vector<TJobSummary>& jobs, bool finished) {
  page.Add("<table class=\"seznam\">");
  // The first literal is made a std::string because two literals cannot be joined with +. The
  // order of the headings must match the cells added for each row below.
  page.Add(std::string("<tr><th>Kód</th><th>Druh</th><th>Technik</th><th>Vozidlo</th>") +
           "<th>Zahájeno</th>" + (finished ? "<th>Ukončeno</th><th>Trvání</th>" : "<th>Běží</th>") +
           "<th>Foto</th></tr>");
  for (const TJobSummary& job : jobs) {
    std::string row = "<tr>" + Cell(JobLink(job)) + Cell(HtmlValue(JobKindText(job.Kind))) +
                      Cell(HtmlValue(job.Technician)) + Cell(VehicleText(job)) +
                      Cell(DateTimeText(job.Begin));
    // Two cells for a finished list and one for a running one, the same split as in the heading
    // row; changing one without the other shifts the columns.
    row += finished ? Cell(DateTimeText(job.Finish)) + Cell(DurationText(job))
                    : Cell(RunningText(job));
    page.Add(row + Cell(std::to_string(job.Photos)) + "</tr>");
  }
  page.Add("</table>");
}

/// Adds the page's body from `build`; a closed database or a failed read becomes a message.
void AddFromDatabase(TPageProducer& page, const std::function<void()>& build) {
  // Checked before `build` runs, so the callbacks can read without testing the connection
  // themselves.
  if (!IsJobDatabaseOpen()) {
    page.Add(Message("Databáze není připojena."));
    return;
  }
  // What `build` added before it threw stays on the page, with the message after it. The list
  // actions therefore read their rows before adding anything. The error's own text is not shown.
  try {
    build();
  } catch (const std::exception&) {
    page.Add(Message("Údaje se nepodařilo přečíst z databáze."));
  }
}

}  // namespace

void TWebModule2::AktivniProhlidkyAction(const TWebActionItem&, TWebRequest& Request,
                                         TWebResponse& Response, bool&) {
  TPageProducer page;
  const std::optional<int> number = PageNumber(Request);
  // The automatic refresh reloads this address, so page 3 comes back as "?strana=3". Page 1 and an
  // invalid number use the bare path, which means the error page turns into the first page at the
  // next refresh.
  const std::string self =
      "/aktivniProhlidky" + (number && *number > 1 ? "?strana=" + std::to_string(*number) : "");
  PageHead(page, "Rozpracované prohlídky", self, kActiveRefreshSeconds);
  if (!number) {
    page.Add(Message("Neplatné číslo stránky."));
    return Answer(Response, page);
  }
  AddFromDatabase(page, [&] {
    const TJobPage jobs = ActiveJobs(*number);
    page.Add(Message("Rozpracováno: " + std::to_string(jobs.Total)));
    // With no jobs, or a page that has no rows, the count above is the whole answer. The pager is
    // skipped too.
    if (jobs.Rows.empty()) return;
    AddJobTable(page, jobs.Rows, false);
    AddPager(page, *number, jobs.Total,
             [](int n) { return "/aktivniProhlidky?strana=" + std::to_string(n); });
  });
  Answer(Response, page);
}

void TWebModule2::DokonceneProhlidkyAction(const TWebActionItem&, TWebRequest& Request,
                                           TWebResponse& Response, bool&) {
  TPageProducer page;
  const std::string datum = Request.QueryFields().get("datum", "");
  // Without "datum" the day is the current moment, time of day included, while ParseDay gives
  // midnight. The links show only the date, since DayText formats just that part.
  const std::optional<Poco::DateTime> day = datum.empty() ? Now() : ParseDay(datum);
  const std::optional<int> number = PageNumber(Request);
  PageHead(page, "Dokončené prohlídky");
  // When both values are wrong, only the date is reported.
  if (!day || !number) {
    page.Add(Message(!day ? "Neplatné datum, zadejte den ve tvaru dd.mm.rrrr."
                          : "Neplatné číslo stránky."));
    return Answer(Response, page);
  }
  // One day as a span, so month ends and leap years are left to Poco: the day before 01.03.2024 is
  // 29.02.2024.
  const Poco::Timespan one_day(1, 0, 0, 0, 0);
  const auto day_link = [](const Poco::DateTime& d) {
    return "/dokonceneProhlidky?datum=" + DayText(d);
  };
  page.Add("<p class=\"dny\"><a href=\"" + day_link(*day - one_day) + "\">« " +
           DayText(*day - one_day) + "</a> <b>" + DayText(*day) + "</b> <a href=\"" +
           day_link(*day + one_day) + "\">" + DayText(*day + one_day) + " »</a></p>");
  AddFromDatabase(page, [&] {
    const TJobPage jobs = FinishedJobs(*day, *number);
    std::string counts = "Dokončeno: " + std::to_string(jobs.Total);
    // The index serves both as the kind and as the position in PerKind, so the TJobKind values
    // must run from 0 without gaps. The first kind opens the bracket, the others follow a comma,
    // and the bracket is closed after the loop.
    for (std::size_t kind = 0; kind < kJobKindCount; ++kind) {
      counts += std::string(kind == 0 ? " (" : ", ") + JobKindText(static_cast<TJobKind>(kind)) +
                ": " + std::to_string(jobs.PerKind[kind]);
    }
    page.Add(Message(counts + ")"));
    if (jobs.Rows.empty()) {
      // Rows can be empty although the day has jobs when the page number is too high; only then is
      // this second message needed. On page 1 or with a total of 0 the counts say enough.
      if (*number > 1 && jobs.Total > 0)
        page.Add(Message("Stránka " + std::to_string(*number) + " neexistuje."));
      return;
    }
    AddJobTable(page, jobs.Rows, true);
    // day_link already holds the "?", so the page number is joined with "&amp;". The day is
    // written out even when the request had none, so a pager link followed after midnight still
    // leads to the same day.
    AddPager(page, *number, jobs.Total,
             [&](int n) { return day_link(*day) + "&amp;strana=" + std::to_string(n); });
  });
  Answer(Response, page);
}

namespace {

/// The job that "id" or "kod" of the query names; a message instead when neither names one.
std::optional<TJobDetail> RequestedJob(const TWebRequest& request, std::string& message) {
  // "id" takes precedence: when both are given "kod" is ignored, and an invalid id is refused
  // without trying the code. `message` is set exactly when the result is empty.
  const auto& query = request.QueryFields();
  const std::string id_text = query.get("id", "");
  const std::string kod = query.get("kod", "");
  std::optional<TJobDetail> job;
  if (!id_text.empty()) {
    std::int32_t id = 0;
    if (!TryInteger(id_text, id) || id <= 0) {
      message = "Neplatné číslo prohlídky.";
      return std::nullopt;
    }
    job = FindJobById(id);
  } else if (!kod.empty()) {
    // Codes are short and plain; anything else is no code of a job.
    if (!IsPlainCode(kod) || kod.size() > kMaxCodeLength) {
      message = "Neplatný kód prohlídky.";
      return std::nullopt;
    }
    job = FindJobByCode(kod);
  } else {
    message = "Zadejte číslo prohlídky (id) nebo její kód (kod).";
    return std::nullopt;
  }
  if (!job) message = "Prohlídka nebyla nalezena.";
  return job;
}

/// A reference to another row: its number, or a dash for none (0, or -1 for the receipt).
std::string Reference(int id) { return id > 0 ? std::to_string(id) : "–"; }

void AddJobData(TPageProducer& page, const TJobDetail& job) {
  const TJobSummary& s = job.Summary;
  const bool finished = s.Status == schema::InspectionStatus::kFinished;
  page.Add("<table class=\"udaje\">");
  // Text values pass through HtmlValue here, while numbers, dates and dashes made by the helpers
  // go in directly.
  page.Add(WebDataRow("Kód", HtmlValue(s.Code)));
  page.Add(WebDataRow("Druh", HtmlValue(JobKindText(s.Kind))));
  page.Add(WebDataRow("Stav", HtmlValue(StatusText(s.Status))));
  page.Add(WebDataRow("Číslo úlohy", std::to_string(s.Id)));
  page.Add(WebDataRow("Záznam prohlídky / měření", Reference(job.InspectionId)));
  page.Add(
      WebDataRow("Technik", HtmlValue(s.Technician) + " (" + Reference(job.TechnicianId) + ")"));
  page.Add(WebDataRow("Vozidlo", HtmlValue(s.VehicleMark)));
  page.Add(WebDataRow("Registrační značka", HtmlValue(s.RegistrationNumber)));
  page.Add(WebDataRow("Vozidlo v evidenci", Reference(job.Vehicle)));
  page.Add(WebDataRow("Zahájeno", DateTimeText(s.Begin)));
  page.Add(WebDataRow("Ukončeno", DateTimeText(s.Finish)));
  page.Add(WebDataRow(finished ? "Trvání" : "Běží", finished ? DurationText(s) : RunningText(s)));
  page.Add(WebDataRow("Doklad", Reference(job.Doklad)));
  page.Add(WebDataRow("Úkon", Reference(job.UkonId)));
  page.Add(WebDataRow("Fotografie", std::to_string(s.Photos)));
  page.Add("</table>");
}

/// Each received photo as a thumbnail linked to the full photo, under its type's name.
void AddPhotoGrid(TPageProducer& page, const TJobDetail& job) {
  const std::string id = std::to_string(job.Summary.Id);
  // The surrounding div is opened only at the first type that has a photo. The same flag decides
  // at the end whether to close it or to show the message for none.
  bool any = false;
  for (const TJobPhoto& photo : job.PhotoTypes) {
    if (photo.Count <= 0) continue;
    if (!any) page.Add("<div class=\"nahledy\">");
    any = true;
    // Serves as the link and, with "nahled=1" appended, as the image source; "&amp;" is already
    // written for use in an attribute.
    const std::string address = "/ukazFoto?id=" + id + "&amp;typ=" + photo.Type->Code;
    std::string item = "<div class=\"foto\">";
    // Without a folder there is no image or link, but the type is still listed with its title, its
    // code and any checksum.
    if (photo.HasFolder) {
      item += "<a href=\"" + address + "\"><img src=\"" + address + "&amp;nahled=1\" alt=\"" +
              HtmlValue(photo.Type->Title) + "\"></a><br>";
    }
    item += HtmlValue(photo.Type->Title) + " (" + photo.Type->Code + ")";
    if (!photo.Crc32.empty()) item += "<br>CRC32 " + HtmlValue(photo.Crc32);
    page.Add(item + "</div>");
  }
  page.Add(any ? "</div>" : Message("Žádné fotografie."));
}

}  // namespace

void TWebModule2::ProhlidkaAction(const TWebActionItem&, TWebRequest& Request,
                                  TWebResponse& Response, bool&) {
  TPageProducer page;
  PageHead(page, "Prohlídka");
  AddFromDatabase(page, [&] {
    std::string message;
    // The request is checked inside the database step, so with a closed database even an invalid
    // id gets the message about the connection.
    const std::optional<TJobDetail> job = RequestedJob(Request, message);
    if (!job) return page.Add(Message(message));
    AddJobData(page, *job);
    AddPhotoGrid(page, *job);
  });
  Answer(Response, page);
}
