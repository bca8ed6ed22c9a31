// "/stav": the station's state at a glance for its administrator: the database, ISTP-SC, the
// heartbeat, the update check, the photo folder's free space, the uptime and today's work.
#include <Poco/DateTimeFormatter.h>
#include <Poco/NumberFormatter.h>

#include <filesystem>
#include <system_error>

#include "comm/dmCommModul.h"
#include "config/uCommon.h"
#include "config/uISTPEnvironment.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "update/uAppInfo.h"
#include "update/uNovaVerze.h"
#include "web/WebServer.h"
#include "web/uJobList.h"
#include "web/uWebText.h"

namespace {

// StavAction builds the page from top to bottom, most rows taking their value from a helper that
// reads one source and returns finished HTML. A helper whose source is missing returns a phrase
// instead, so one part being down does not keep the others off the page. Text from other modules
// passes through HtmlValue before it is joined in. Nothing is kept between requests; each one
// reads the state anew.
const char kPageContentType[] = "text/html;charset=UTF-8";
/// Below this, the photo folder's file system gets a warning: a day of photos takes gigabytes.
constexpr std::uintmax_t kLowSpaceBytes = 1ULL << 30;

std::string TimeText(const Poco::DateTime& time) {
  return Poco::DateTimeFormatter::format(time, "%d.%m.%Y %H:%M:%S");
}

/// The folder below which the photos lie, in the system's form.
std::string PhotoFolder() { return EnvironmentRoot(Nastaveni.ISTP.Port) + "\\Photo\\"; }

/// The free space of the file system that holds `folder` (native), or of its nearest existing
/// parent; empty when it cannot be told.
std::optional<std::uintmax_t> FreeSpace(std::filesystem::path folder) {
  std::error_code error;
  // space() fails on a path that does not exist, so the loop climbs: "/a/Photo/" becomes
  // "/a/Photo", then "/a". An error in exists() counts as not existing and also climbs.
  while (!folder.empty() && !std::filesystem::exists(folder, error)) {
    const std::filesystem::path parent = folder.parent_path();
    // A root is its own parent; without this stop a missing one would loop forever. space() then
    // reports the error.
    if (parent == folder) break;
    folder = parent;
  }
  // Sets or clears `error` itself, so a failure left over from exists() does not count.
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  if (error) return std::nullopt;
  // `available` is what an ordinary process may still use, which can be less than `free`.
  return space.available;
}

std::string GibText(std::uintmax_t bytes) {
  // The cast comes before the division to keep the fraction: 1610612736 bytes give "1.5 GiB".
  return Poco::NumberFormatter::format(static_cast<double>(bytes) / (1ULL << 30), 1) + " GiB";
}

std::string UptimeText() {
  const Poco::Timespan up = Now() - Nastaveni.Server.Spusteno;
  // hours() and minutes() are the remainders below a day and an hour: 93900 seconds read "1 d 2 h
  // 5 min".
  return std::to_string(up.days()) + " d " + std::to_string(up.hours()) + " h " +
         std::to_string(up.minutes()) + " min";
}

std::string EnvironmentText() {
  const TISTPEnvironment* environment = FindISTPEnvironment(Nastaveni.ISTP.Port);
  return environment == nullptr ? std::string("neznámé") : HtmlValue(environment->Popis);
}

std::string DatabaseText() {
  // Firebird is used below without a null test of its own, so this check has to stay ahead of it.
  if (!IsJobDatabaseOpen()) return "nepřipojena";
  return "připojena, spojení: " + std::to_string(Firebird->AttachmentCount());
}

std::string IstpExchangeText() {
  const std::optional<TISTPExchangeRecord> last = ISTPLastExchange();
  if (!last) return "zatím žádná";
  return TimeText(last->Time) + " " + HtmlValue(last->Path) + ": " + HtmlValue(last->Result);
}

std::string HeartbeatText() {
  if (AppInfo == nullptr) return "neběží";
  const std::optional<TBeatRecord> last = AppInfo->LastBeat();
  if (!last) return "zatím neodeslán";
  return TimeText(last->Time) + ": " + HtmlValue(last->Result);
}

std::string UpdateText() {
  // One phrase covers both a missing CommModul and a disabled check.
  if (CommModul == nullptr || !TCommModul::UpdateCheckEnabled()) {
    return "kontrola aktualizací není v tomto sestavení zapnuta";
  }
  const std::optional<TUpdateCheckRecord> last = CommModul->LastUpdateCheck();
  if (!last) return "kontrola zatím neproběhla";
  std::string text = TimeText(last->Time) + ": " + HtmlValue(last->Result);
  // Added only to a recorded check; before the first one the function has already returned.
  if (NovaVerze != nullptr && NovaVerze->ReadyToInstall) text += ", připraveno k instalaci";
  return text;
}

std::string TodayText() {
  if (!IsJobDatabaseOpen()) return "databáze není připojena";
  try {
    const TDayCounts today = DayCounts(Now());
    return "zahájeno " + std::to_string(today.Starts) + ", fotografií " +
           std::to_string(today.Photos) + ", ukončeno " + std::to_string(today.Closes);
  } catch (const std::exception&) {
    return "údaje se nepodařilo přečíst z databáze";
  }
}

}  // namespace

void TWebModule2::StavAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response, bool&) {
  const std::string photo_folder = PhotoFolder();
  // Read once, so the table row and the warning below agree. Only this lookup needs the native
  // form; the page shows the folder as PhotoFolder gives it.
  const std::optional<std::uintmax_t> free = FreeSpace(platform::NativePath(photo_folder));
  TPageProducer page;
  WebPageHeader(page, "Stav stanice", "", 0);
  WebLinkRow(page, {WebLinkCell("/", "Hlavní stránka")});
  // Closes the layout table that WebPageHeader left open, before the table of values starts.
  page.Add("</table>");
  page.Add("<table class=\"udaje\">");
  page.Add(WebDataRow("Databáze", DatabaseText()));
  page.Add(WebDataRow("ISTP-SC", HtmlValue(GetISTPAddress()) + ", prostředí " + EnvironmentText()));
  page.Add(WebDataRow("Poslední výměna s ISTP-SC", IstpExchangeText()));
  page.Add(WebDataRow("Dohled (heartbeat)", HeartbeatText()));
  page.Add(WebDataRow("Aktualizace", UpdateText()));
  page.Add(WebDataRow("Volné místo pro fotografie",
                      (free ? GibText(*free) : std::string("nelze zjistit")) + " (" +
                          HtmlValue(photo_folder) + ")"));
  page.Add(WebDataRow("Doba běhu", UptimeText()));
  page.Add(WebDataRow("Dnes", TodayText()));
  page.Add("</table>");
  // Unknown space gives no warning, as its row already says so; exactly 1 GiB gives none either.
  // The text names the limit, so it must change together with kLowSpaceBytes.
  if (free && *free < kLowSpaceBytes) {
    page.Add("<p class=\"varovani\">Pozor: pro fotografie zbývá méně než 1 GiB místa.</p>");
  }
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}
