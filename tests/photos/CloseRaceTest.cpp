// A close and photo uploads of one code at the same time: neither loses the other's change to the
// code's Jobs row.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/uNastaveni.h"
#include "tests/photos/PhotoTestSupport.h"

namespace phototest {
namespace {

TEST_F(PhotoTest, CloseRacingUploadsOfTheSameCodeKeepsEveryChange) {
  AddJob(kOnline);
  Nastaveni.Verze.InspectionClose = true;
  const std::vector<std::string> types = {"PB", "ZB", "TCH", "SV"};
  std::vector<std::string> uploads(types.size());
  std::string close;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < types.size(); ++i) {
    threads.emplace_back([&, i] { uploads[i] = Upload(kOnline, types[i], photo_).body; });
  }
  threads.emplace_back([&] {
    close = Send("POST", "/inspectionClose2",
                 {{"technik", starttest::kNovak}, {"protokol", kOnline}, {"verzeApp", "13"}})
                .body;
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(close, "100/OK");
  EXPECT_EQ(JobValue(kOnline, "inspectionStatus"), "4");
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(uploads[i], "100/OK/" + types[i] + "/" + kOnline);
    EXPECT_EQ(JobValue(kOnline, types[i]), "1") << types[i];
  }
}

}  // namespace
}  // namespace phototest
