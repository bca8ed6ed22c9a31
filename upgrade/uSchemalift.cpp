/*
 * Shows the upgrade window and drives one run from timers. Showing the window clears the stage
 * labels and starts a one-second timer, whose handler calls upgrade::RunUpgrade on the GUI thread
 * with the window itself as observer. During that call the engine reports back through
 * StageStatus, ProgressStart and ProgressStep, which repaint their controls directly because the
 * event loop is blocked. The outcome is kept in DBResult and error_ until a second timer closes
 * the window or shows the error box.
 */
#include "upgrade/uSchemalift.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"

namespace {

constexpr int kClientWidth = 434;
constexpr int kClientHeight = 330;
constexpr int kTimerInterval = 1000;
// Pending window events are let through this often while the run blocks the loop, so that the
// desktop does not take the window for hung.
constexpr int kEventsInterval = 200;

constexpr const char* kCaption = "Aktualizace databáze";
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

struct TStageRow {
  upgrade::TStage stage;
  const char* caption;
  const char* status_name;
};

// The row order is also the order on screen and the index into status_labels_, so this table and
// that array must keep the same length.
constexpr std::array<TStageRow, 5> kStages{{
    {upgrade::TStage::NacteniKonfigurace, "Načtení konfigurace", "lblNacteniKonfigurace"},
    {upgrade::TStage::PripojeniDatabaze, "Připojení k databázi", "lblPripojeniDatabaze"},
    {upgrade::TStage::ZjisteniVerzeDB, "Zjištění verze datových tabulek", "lblZjisteniVerzeDB"},
    {upgrade::TStage::AktualizaceDatabaze, "Aktualizace databázových tabulek",
     "lblAktualizaceDatabaze"},
    {upgrade::TStage::ZapisZmenDB, "Zápis změn do databáze", "lblZapisZmenDB"},
}};

// Positions of the controls in the client area.
constexpr int kMargin = 16;
constexpr int kRowHeight = 20;
constexpr int kStageTop = 68;
constexpr int kStagePitch = 30;
constexpr int kCaptionLeft = 32;
constexpr int kStatusLeft = 300;
constexpr int kBarTop = 236;
constexpr int kBarHeight = 22;
constexpr int kStepTop = 270;

// Text is read as UTF-8 because the captions carry Czech letters, while object names are plain
// Latin-1. The parent owns the label and deletes it.
QLabel* NewLabel(QWidget* parent, const char* name, const char* text, int left, int top,
                 int width) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(left, top, width, kRowHeight);
  return label;
}

// A stage that is not in the table yields kStages.size(), here 5, so callers must check the index
// before using it.
std::size_t StageIndex(upgrade::TStage stage) {
  const auto row = std::find_if(kStages.begin(), kStages.end(),
                                [stage](const TStageRow& r) { return r.stage == stage; });
  return static_cast<std::size_t>(row - kStages.begin());
}

}  // namespace

namespace schemalift {

const char* StageCaption(upgrade::TStage stage) {
  const std::size_t index = StageIndex(stage);
  return index < kStages.size() ? kStages[index].caption : "";
}

const char* StatusText(bool ok) { return ok ? "OK" : "CHYBA !"; }

}  // namespace schemalift

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      firebird_(std::make_unique<TFirebird>()) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromUtf8(kCaption));
  QFont form_font(QStringLiteral("Tahoma"));
  form_font.setStyleHint(QFont::SansSerif);
  form_font.setPixelSize(11);
  setFont(form_font);
  setFixedSize(kClientWidth, kClientHeight);
  // The fixed size has to be set before this, since the position is worked out from it: a 434 by
  // 330 window has its centre at (216, 164), which is subtracted from the centre of the free
  // desktop area.
  if (const QScreen* desktop = screen()) {
    move(desktop->availableGeometry().center() - rect().center());
  }
  // The form font must be set by now, because the bold status font is copied from it.
  CreateControls();
  settings_.AppPath = platform::StationFolder();
}

// Defined here, where dm_Firebird.h is included, because deleting through the unique_ptr needs the
// complete TFirebird type.
TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateControls() {
  const int width = kClientWidth - 2 * kMargin;
  Label1 = NewLabel(this, "Label1", "Probíhá aktualizace databáze, čekejte prosím...", kMargin,
                    kMargin + 8, width);
  QFont bold = font();
  bold.setBold(true);
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    // Rows are 30 pixels apart: the fifth starts at 68 + 4 * 30 = 188 and ends at 208, clear of
    // the bar at 236.
    const int top = kStageTop + static_cast<int>(i) * kStagePitch;
    // Numbering starts at 2 because Label1 is the heading, so the captions become Label2 to
    // Label6.
    const std::string caption_name = "Label" + std::to_string(i + 2);
    NewLabel(this, caption_name.c_str(), kStages[i].caption, kCaptionLeft, top,
             kStatusLeft - kCaptionLeft);
    status_labels_[i] = NewLabel(this, kStages[i].status_name, "N/A", kStatusLeft, top,
                                 kClientWidth - kMargin - kStatusLeft);
    status_labels_[i]->setFont(bold);
  }
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setGeometry(kMargin, kBarTop, width, kBarHeight);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  lblPrubehAktualizace =
      NewLabel(this, "lblPrubehAktualizace", "Průběh aktualizace", kMargin, kStepTop, width);
  lblPrubehAktualizace->setAlignment(Qt::AlignCenter);

  tmrStart = new QTimer(this);
  tmrStart->setObjectName(QStringLiteral("tmrStart"));
  tmrClose = new QTimer(this);
  tmrClose->setObjectName(QStringLiteral("tmrClose"));
  for (QTimer* timer : {tmrStart, tmrClose}) {
    timer->setInterval(kTimerInterval);
    timer->setSingleShot(true);
  }
  connect(tmrStart, &QTimer::timeout, this, &TfrmMain::tmrStartTimer);
  connect(tmrClose, &QTimer::timeout, this, &TfrmMain::tmrCloseTimer);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window restored by the desktop is not shown anew.
  if (!event->spontaneous()) FormShow();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // While the run is on the stack, closing is refused; tmrStartTimer clears the flag before it
  // starts tmrClose, so the later close() gets through.
  if (running_) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

// The delay before the run lets the window be painted first, as nothing returns to the event loop
// until the run is over. Each non-spontaneous show starts the timer again.
void TfrmMain::FormShow() {
  for (QLabel* status : status_labels_) status->clear();
  tmrStart->start();
}

void TfrmMain::tmrStartTimer() {
  tmrStart->stop();
  running_ = true;
  // Must be started before the run, because ProgressStep reads its elapsed time.
  since_events_.start();
  const upgrade::TUpgradeResult result = upgrade::RunUpgrade(*firebird_, settings_, *this);
  running_ = false;
  DBResult = result.ok;
  error_ = result.error;
  tmrClose->start();
}

void TfrmMain::tmrCloseTimer() {
  tmrClose->stop();
  if (DBResult) {
    close();
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kCaption),
                  QString::fromUtf8("Chyba aktualizace, kontaktujte autora aplikace."),
                  QMessageBox::Ok, this);
  if (!error_.empty()) box.setInformativeText(QString::fromStdString(error_));
  // After the box is dismissed the window stays open with its stage statuses still readable.
  box.exec();
}

void TfrmMain::StageStatus(upgrade::TStage stage, bool ok) {
  const std::size_t index = StageIndex(stage);
  // A stage without a row is ignored instead of indexing past the labels.
  if (index >= status_labels_.size()) return;
  QLabel* status = status_labels_[index];
  QPalette palette = status->palette();
  palette.setColor(QPalette::WindowText, ok ? kGreen : kRed);
  status->setPalette(palette);
  status->setText(QString::fromUtf8(schemalift::StatusText(ok)));
  // Painted at once: a normal update would wait for the event loop, which the run is holding.
  status->repaint();
}

void TfrmMain::ProgressStart(int maximum) {
  // Position first: a range that leaves the position outside resets the bar below its minimum.
  ProgressBar->setValue(0);
  // The budget may be 0 or negative; a bar whose minimum and maximum are both 0 would animate.
  ProgressBar->setRange(0, std::max(maximum, 1));
  ProgressBar->repaint();
}

// Empty text keeps the previous step's caption and moves only the bar. A position beyond the range
// is held at its end, so step 12 of a budget of 10 shows as 10.
void TfrmMain::ProgressStep(const std::string& text, int position) {
  if (!text.empty()) {
    lblPrubehAktualizace->setText(QString::fromStdString(text));
    lblPrubehAktualizace->repaint();
  }
  // The steps may pass the budget; the bar ignores values outside its range.
  ProgressBar->setValue(std::clamp(position, ProgressBar->minimum(), ProgressBar->maximum()));
  ProgressBar->repaint();
  if (since_events_.elapsed() >= kEventsInterval) {
    // User input is held back, not dropped, so that no click or key press is handled in the middle
    // of a migration step. The clock restarts afterwards, so the time spent on events does not
    // count towards the next interval.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    since_events_.restart();
  }
}
