// The window tests drive real widgets: one application object serves the whole run, on Qt's
// offscreen platform unless the environment names another. Test discovery runs the program
// without either setting, so both are made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <string>

namespace {

/// Qt wants a runtime folder of the user's own (mode 0700); build machines often have none.
void EnsureRuntimeFolder() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") +
                             "/schemalift-tests-runtime-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  chmod(folder.c_str(), 0700);
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder));
}

}  // namespace

int main(int argc, char* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  EnsureRuntimeFolder();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
