// The update check of the communication module: the update timer's set-up of a check and the
// handler that logs the check's result.
#include <atomic>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uCommon.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "tavrix_deploy.h"
#include "update/uHTTPSClient.h"
#include "update/uNovaVerze.h"

namespace {

// Set by ResumeUpdateCheck; later checks wait for kRecheckIntervalMs instead.
constexpr int kFirstCheckDelayMs = 5000;
constexpr int kRecheckIntervalMs = 2700000;  // 45 minutes
constexpr const char* kManifestName = "Tavrix-Server.xml";

// -1: as the build says; 0 or 1: set by a test.
std::atomic<int> update_check_override{-1};

struct TUpdateResultText {
  int code;
  const char* result;
  const char* description;
};

// Codes are unique. A code that is not listed leaves both texts empty, and the record then reads "
// ()".
constexpr TUpdateResultText kUpdateResultTexts[] = {
    {0, "NOT FOUND", "Zjištění aktualizací se nezdařilo."},
    {1, "VERSION IS ACTUAL", "Používáte aktuální verzi."},
    {2, "NEW VERSION FOUND", "Nová verze k dispozici."},
    {3, "URL NOT DEFINED", "Chyba komunikace s webem autora."},
    {4, "HOST NOT FOUND", "Server s aktualizacemi nebyl nenalezen."},
    {5, "HOST NOT CONNECTED", "Chyba komunikace s webem aktualizací."},
    {6, "SSL NOT LOADED", "Chyba zabezpečené komunikace (SSL)."},
    {7, "DIRECTORY NOT CREATED", "Nebyl vytvořen adresář pro stažení aktualizací."},
    {10, "NOT COMPLETED", "Nepodařilo se stáhnout všechny potřebné soubory."},
};

void Log(const std::string& text) { FileUtils->ToLog(text, true); }

}  // namespace

// Both background threads call back into this object, so they must have ended before its members
// are destroyed.
TCommModul::~TCommModul() {
  StopDatabaseRetry();
  StopUpdateCheck();
}

void TCommModul::SetUpdateCheckForTests(bool enabled) {
  update_check_override.store(enabled ? 1 : 0);
}

bool TCommModul::UpdateCheckEnabled() {
  // With -1 the build's constant decides; a stored 0 gives false and 1 gives true, whatever the
  // build says.
  const int override = update_check_override.load();
  return override < 0 ? tavrix::deploy::kUpdateCheck : override == 1;
}

// Returns a copy made under the lock, since a check may store a new record at the same time. It is
// empty until a first check has reported.
std::optional<TUpdateCheckRecord> TCommModul::LastUpdateCheck() const {
  std::lock_guard lock(update_mutex_);
  return last_update_check_;
}

void TCommModul::tmrAktualizaceTimer() {
  // The timer fires once per check; NovaVerzeVysledek switches it on again after a result other
  // than kUpdateReady.
  tmrAktualizace.SetEnabled(false);
  // Station files shared with the other programs often carry an update address: only a build
  // made for it starts checks.
  if (!UpdateCheckEnabled()) return;
  std::lock_guard lock(update_mutex_);
  if (update_stopped_) return;
  // A check that has not reported yet is left running, so two checks never overlap.
  if (NovaVerzeThread && !update_reported_) return;
  // A check that has reported has passed its last lock; its thread only returns.
  if (NovaVerzeThread) NovaVerzeThread->Join();
  update_reported_ = false;
  FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
  Log("");
  Log("Kontrola aktualizací");
  Log("--------------------");
  NovaVerzeThread = std::make_unique<TNewVersionThread>();
  TNewVersionThread& check = *NovaVerzeThread;
  check.AppVer = Nastaveni.Server.Verze;
  check.SLLPath = Nastaveni.Slozka.AppPath;
  check.AppPath = Nastaveni.Slozka.AppPath;
  check.CAFile = update::StationCAFile();
  check.SetURL(Nastaveni.Aktualizace.URL);
  check.Soubor = kManifestName;
  Log(" - verze aplikace              : " + check.AppVer);
  Log(" - knihovny SSL                : " + check.SLLPath);
  Log(" - adresa aktualizací          : " + check.URL());
  check.Viditelnost = false;
  // The callback keeps a pointer to this object, which is why StopUpdateCheck has to join the
  // thread.
  check.ProcVysledek = [this](bool, int AResult, const std::string&) {
    NovaVerzeVysledek(AResult);
  };
  check.LogLine = [](const std::string& line) {
    FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
    Log(line);
  };
  check.ProcStahovaniSouboru = [](bool, const std::string&) {};
  check.ProcPrubehStahovani = [](bool, std::int64_t, std::int64_t, int) {};
  check.Start();
}

// Logs and records the result of a check, then either plans the next one or prepares the
// installation. For code 2 the record reads "NEW VERSION FOUND (Nová verze k dispozici.)".
void TCommModul::NovaVerzeVysledek(int AResult) {
  FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
  Log("");
  Log("Výsledek kontroly aktualizací");
  Log("-----------------------------");
  std::string result;
  std::string description;
  for (const TUpdateResultText& text : kUpdateResultTexts) {
    if (text.code != AResult) continue;
    result = text.result;
    description = text.description;
  }
  Log(" - výsledek stažení aktualizací: " + result);
  Log(" - popis výsledku aktualizací  : " + description);
  TUpdateCheckRecord record{Now(), result + " (" + description + ")"};
  std::lock_guard lock(update_mutex_);
  last_update_check_ = std::move(record);
  // Tells tmrAktualizaceTimer that this thread can be joined and replaced. The lock is held until
  // the method returns, so the timer cannot see the flag before the work below is done.
  update_reported_ = true;
  if (AResult != kUpdateReady) {
    // After a stop nothing plans another check.
    if (update_stopped_) return;
    tmrAktualizace.SetInterval(kRecheckIntervalMs);
    tmrAktualizace.SetEnabled(true);
    Log(" - příští vyhledání aktualizací: 45 minut");
    return;
  }
  // Reached only for kUpdateReady. The timer stays off on this path, so no further check is
  // planned here.
  if (NovaVerze != nullptr && NovaVerze->PrepareToInstall()) {
    Log(" - připraveno k instalaci aktualizací...");
  }
}

// Allows checks again and sets the first delay to 5 seconds; it does not switch the timer on
// itself.
void TCommModul::ResumeUpdateCheck() {
  std::lock_guard lock(update_mutex_);
  update_stopped_ = false;
  tmrAktualizace.SetInterval(kFirstCheckDelayMs);
}

void TCommModul::StopUpdateCheck() {
  std::unique_ptr<TNewVersionThread> check;
  {
    std::lock_guard lock(update_mutex_);
    update_stopped_ = true;
    // The thread is moved out under the lock but joined after it is released. A check that is just
    // reporting needs the same lock, so joining while holding it would block both sides.
    check = std::move(NovaVerzeThread);
  }
  // Comes after the flag is set: a result handled earlier may have switched the timer on, and one
  // handled later sees update_stopped_ and leaves it off.
  tmrAktualizace.SetEnabled(false);
  if (check) {
    check->Terminate();
    check->Join();
  }
}
