// The Schemalift window with real widgets on a real station: design values, the run's stage
// statuses and colours, progress on a valid bar, closing after success, the error box otherwise.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProgressBar>
#include <QTimer>
#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/schemalift/SchemaliftStation.h"
#include "upgrade/uSchemalift.h"

namespace {

using sltest::TStationKind;

// Bounds of a whole run in the window: one second before and after it, and the migration.
constexpr int kRunLimitMs = 120000;
constexpr int kPollMs = 20;

// Object names of the status labels in stage order. TStatuses uses the same order, so index 3 is
// the database upgrade in both.
constexpr std::array<const char*, 5> kStatusNames{"lblNacteniKonfigurace", "lblPripojeniDatabaze",
                                                  "lblZjisteniVerzeDB", "lblAktualizaceDatabaze",
                                                  "lblZapisZmenDB"};
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

using TStatuses = std::array<const char*, 5>;
constexpr TStatuses kAllOk{"OK", "OK", "OK", "OK", "OK"};

// Searches the form's whole tree of children by type and object name. A miss is recorded as a
// failure but does not stop the test, so the caller gets null and has to allow for it.
template <typename T>
T* Child(const QWidget& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

/// The statuses as expected: text, and the colour for "OK" and "CHYBA !".
void ExpectStatuses(const QWidget& form, const TStatuses& expected) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    const QLabel* status = Child<QLabel>(form, kStatusNames[i]);
    if (status == nullptr) continue;
    const std::string text = expected[i];
    EXPECT_EQ(status->text().toStdString(), text) << kStatusNames[i];
    // An empty status has no visible colour, so only its text is checked. Any other text except
    // "OK" is expected in red.
    if (text.empty()) continue;
    EXPECT_EQ(status->palette().color(QPalette::WindowText), text == "OK" ? kGreen : kRed)
        << kStatusNames[i];
  }
}

/// Runs the event loop until `done` holds or the limit passes; gives whether it holds.
bool RunUntil(const std::function<bool()>& done, int limit_ms = kRunLimitMs) {
  QEventLoop loop;
  QTimer poll;
  // The timer also fires inside a nested event loop, such as that of a modal box, so `done` can
  // act on the box while it is open. A quit asked for there takes effect once the nested loop has
  // returned.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  // With the loop as receiver, the limit is dropped if the loop is destroyed first.
  QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
  poll.start(kPollMs);
  // The condition is tried first, so no loop starts when it already holds. It is called again for
  // the result, so `done` must bear repeated calls.
  if (!done()) loop.exec();
  return done();
}

// Keeps events flowing while it waits. The clock is read at each poll, so the wait ends at the
// first poll at or after ms, and kRunLimitMs caps it.
void RunFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  RunUntil([&] { return clock.elapsed() >= ms; });
}

// Message boxes are windows of their own, so they are looked for among the top-level widgets and
// not among the form's children. Gives null when none is visible.
QMessageBox* VisibleMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

/// What the user saw at each paint of the bar and of the step label during a run.
class TPaintRecorder : public QObject {
 public:
  // Both widgets must exist, as they are used at once without a check. They belong to the form,
  // which has to outlive the recorder's use of them; create the recorder before show() to catch
  // the first paint.
  explicit TPaintRecorder(const QWidget& form)
      : bar_(Child<QProgressBar>(form, "ProgressBar")),
        step_(Child<QLabel>(form, "lblPrubehAktualizace")) {
    bar_->installEventFilter(this);
    step_->installEventFilter(this);
  }

  struct TBarPaint {
    int minimum, maximum, value;
  };
  std::vector<TBarPaint> bar_paints;
  std::vector<std::string> step_texts;  // each text once, in the order first painted

 protected:
  // A filter runs before the widget handles the event, so the values read are the ones about to be
  // drawn. It returns false on every path, because true would swallow the event and leave the
  // widget unpainted.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    if (watched == bar_) bar_paints.push_back({bar_->minimum(), bar_->maximum(), bar_->value()});
    const std::string text = step_->text().toStdString();
    // Only a repeat of the latest text is dropped. Paints of A, A, B, A are stored as A, B, A.
    if (watched == step_ && (step_texts.empty() || step_texts.back() != text)) {
      step_texts.push_back(text);
    }
    return false;
  }

 private:
  QProgressBar* bar_;
  QLabel* step_;
};

class SchemaliftWindowTest : public ::testing::Test {
 protected:
  testsupport::TTestStation station_;
};

// The form is only constructed, never shown, and no event loop runs, so the values are those set
// by construction alone.
TEST_F(SchemaliftWindowTest, CarriesTheDesignValuesBeforeItIsShown) {
  TfrmMain form;
  EXPECT_EQ(form.windowTitle().toStdString(), "Aktualizace databáze");
  EXPECT_EQ(form.size(), QSize(434, 330));
  EXPECT_EQ(form.font().family().toStdString(), "Tahoma");

  const struct {
    const char* name;
    const char* text;
  } kTexts[] = {
      {"Label1", "Probíhá aktualizace databáze, čekejte prosím..."},
      {"Label2", "Načtení konfigurace"},
      {"Label3", "Připojení k databázi"},
      {"Label4", "Zjištění verze datových tabulek"},
      {"Label5", "Aktualizace databázových tabulek"},
      {"Label6", "Zápis změn do databáze"},
      {"lblPrubehAktualizace", "Průběh aktualizace"},
  };
  for (const auto& expected : kTexts) {
    // Child has already recorded a failure for a null result, so the loop just goes on to the next
    // name.
    if (const QLabel* label = Child<QLabel>(form, expected.name)) {
      EXPECT_EQ(label->text().toStdString(), expected.text) << expected.name;
    }
  }
  for (const char* name : kStatusNames) {
    if (const QLabel* status = Child<QLabel>(form, name)) {
      EXPECT_EQ(status->text().toStdString(), "N/A") << name;
      EXPECT_TRUE(status->font().bold()) << name;
    }
  }
  if (const QLabel* step = Child<QLabel>(form, "lblPrubehAktualizace")) {
    EXPECT_TRUE(step->alignment() & Qt::AlignHCenter);
  }
  if (const QProgressBar* bar = Child<QProgressBar>(form, "ProgressBar")) {
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
  }
  for (const char* name : {"tmrStart", "tmrClose"}) {
    if (const QTimer* timer = Child<QTimer>(form, name)) {
      EXPECT_FALSE(timer->isActive()) << name;
      EXPECT_TRUE(timer->isSingleShot()) << name;
      EXPECT_EQ(timer->interval(), 1000) << name;
    }
  }
}

TEST_F(SchemaliftWindowTest, ShowingEmptiesTheStatusesAndArmsTheStartTimer) {
  TfrmMain form;
  form.show();
  // No event loop has run since show(), so the one-second start timer can't have fired and the run
  // has not begun. The "N/A" texts must have been cleared by the showing itself.
  ExpectStatuses(form, {"", "", "", "", ""});
  const QTimer* start = Child<QTimer>(form, "tmrStart");
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->isActive());
  EXPECT_FALSE(Child<QTimer>(form, "tmrClose")->isActive());
}

// A station on which the run fails, with the expected status of each stage. The stages run in
// order and stop at the failure: VersionGap shows three "OK", then "CHYBA !", and the last status
// stays empty.
struct TFailureCase {
  TStationKind kind;
  TStatuses statuses;
  bool error_text;  // the box also shows the error that ended the run
};

void PrintTo(const TFailureCase& c, std::ostream* os) { *os << sltest::KindName(c.kind); }

class SchemaliftWindowFailureTest : public ::testing::TestWithParam<TFailureCase> {
 protected:
  testsupport::TTestStation station_;
};

TEST_P(SchemaliftWindowFailureTest, ShowsTheStatusesThenTheErrorBoxAndStaysOpen) {
  // The station must be ready before the form is shown, because showing arms the timer that starts
  // the run.
  sltest::PrepareStation(station_, GetParam().kind);
  TfrmMain form;
  form.show();

  // Copies of what the box showed, taken while it is open, so the checks can be made after it has
  // closed.
  struct {
    bool seen = false;
    QString title, text, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
  } box_seen;
  // The box is modal: it is found and closed from inside its own event loop.
  const bool closed = RunUntil([&] {
    if (QMessageBox* box = VisibleMessageBox()) {
      box_seen = {true,        box->windowTitle(),    box->text(), box->informativeText(),
                  box->icon(), box->standardButtons()};
      // Without an OK button the box is still dismissed, so the test can go on and fail on the
      // button check instead of waiting out the limit.
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        box->reject();
      }
    }
    // A box must have been seen and be gone again. Checking only that none is visible would
    // already hold before the run starts.
    return box_seen.seen && VisibleMessageBox() == nullptr;
  });
  ASSERT_TRUE(closed) << "no error box appeared";
  EXPECT_EQ(box_seen.title.toStdString(), "Aktualizace databáze");
  EXPECT_EQ(box_seen.text.toStdString(), "Chyba aktualizace, kontaktujte autora aplikace.");
  EXPECT_EQ(box_seen.icon, QMessageBox::Critical);
  EXPECT_EQ(box_seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  // Checked in one direction only: cases with error_text false accept a box with or without the
  // extra text.
  if (GetParam().error_text) {
    EXPECT_FALSE(box_seen.informative.isEmpty());
  }
  ExpectStatuses(form, GetParam().statuses);

  // Longer than the 1000 ms of tmrClose, so a close timer started after the failure would have
  // closed the form by now.
  RunFor(1500);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(VisibleMessageBox(), nullptr) << "the box appears once";
}

INSTANTIATE_TEST_SUITE_P(
    Stations, SchemaliftWindowFailureTest,
    ::testing::Values(
        TFailureCase{TStationKind::NoConfiguration, {"CHYBA !", "", "", "", ""}, false},
        TFailureCase{TStationKind::LegacyWithoutDatabase, {"OK", "CHYBA !", "", "", ""}, false},
        TFailureCase{TStationKind::MissingDatabase, {"OK", "CHYBA !", "", "", ""}, false},
        TFailureCase{TStationKind::VersionGap, {"OK", "OK", "OK", "CHYBA !", ""}, false},
        TFailureCase{TStationKind::UnguardedError, {"OK", "OK", "OK", "CHYBA !", ""}, true}),
    [](const auto& info) { return sltest::KindName(info.param.kind); });

class SchemaliftWindowSuccessTest : public ::testing::TestWithParam<TStationKind> {
 protected:
  testsupport::TTestStation station_;
};

TEST_P(SchemaliftWindowSuccessTest, ShowsEveryStageOkOnAValidBarAndClosesByItself) {
  sltest::PrepareStation(station_, GetParam());
  TfrmMain form;
  // Declared after the form and therefore destroyed before it, which removes the event filters
  // while the widgets still exist.
  TPaintRecorder recorder(form);
  form.show();

  // QApplication::exec runs here instead of RunUntil, so the test brings its own limit. On a
  // timeout the loop ends with 1, which fails the check for 0 as well.
  bool timed_out = false;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::exit(1);
  });
  limit.start(kRunLimitMs);
  // The program's own loop: it ends when the window closes.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(timed_out);
  EXPECT_FALSE(form.isVisible());
  // Closing only hides the form, which is a local object, so its labels can still be read.
  ExpectStatuses(form, kAllOk);

  ASSERT_FALSE(recorder.bar_paints.empty());
  for (const auto& paint : recorder.bar_paints) {
    // Qt shows a busy indicator instead of progress when minimum and maximum are both 0, so the
    // range is checked at every recorded paint and not just at the end.
    EXPECT_LT(paint.minimum, paint.maximum) << "a bar without a range animates";
    EXPECT_GE(paint.value, paint.minimum);
    EXPECT_LE(paint.value, paint.maximum);
  }
  // Only Version0 has steps to run. The first text is the label's design value, painted before the
  // run starts, and the second is the first step; Current has no step to show.
  if (GetParam() == TStationKind::Version0) {
    ASSERT_GE(recorder.step_texts.size(), 2u);
    EXPECT_EQ(recorder.step_texts[0], "Průběh aktualizace");
    EXPECT_EQ(recorder.step_texts[1], "Vizuální kontrola");
    EXPECT_GT(recorder.bar_paints.size(), 100u) << "the bar is repainted at every step";
  }
}

INSTANTIATE_TEST_SUITE_P(Stations, SchemaliftWindowSuccessTest,
                         ::testing::Values(TStationKind::Current, TStationKind::Version0),
                         [](const auto& info) { return sltest::KindName(info.param); });

}  // namespace
