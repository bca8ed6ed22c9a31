// A Jobs row that another program holds: the photo counter waits for it instead of failing.
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "db/uFBClient.h"
#include "platform/uPlatform.h"
#include "tests/photos/PhotoTestSupport.h"

namespace phototest {
namespace {

/// Another program's transaction that has updated a row and not yet committed, on an
/// attachment of its own.
class TRowHolder {
 public:
  // Loads the first client library found, attaches, starts a transaction and runs the update. The
  // row stays locked until Commit or the destructor ends the transaction.
  TRowHolder(const std::string& database, const std::string& update) {
    for (const std::string& path : platform::DefaultFirebirdClientPaths()) {
      if (Poco::File(path).exists()) {
        client_ = std::make_shared<TFBClient>(path);
        break;
      }
    }
    if (!client_) throw std::runtime_error("no Firebird client library");
    // Layout of a parameter block: the version, then a tag, the length of its value and the value,
    // so the 6 must match the letters of the user name.
    const std::string dpb = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
    Check(Api().isc_attach_database(status_, 0, database.c_str(), &db_,
                                    static_cast<short>(dpb.size()), dpb.data()));
    // With nowait the update fails at once if the row is already locked, instead of hanging the
    // test.
    const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                        isc_tpb_rec_version, isc_tpb_nowait};
    Check(Api().isc_start_transaction(status_, &tr_, 1, &db_,
                                      static_cast<unsigned short>(sizeof tpb), tpb));
    Check(Api().isc_dsql_execute_immediate(status_, &db_, &tr_, 0, update.c_str(), 3, nullptr));
  }
  // A successful commit sets the handle to 0, so the rollback runs only for a transaction still
  // open. It has to end before the detach.
  ~TRowHolder() {
    if (tr_ != 0) Api().isc_rollback_transaction(status_, &tr_);
    if (db_ != 0) Api().isc_detach_database(status_, &db_);
  }
  TRowHolder(const TRowHolder&) = delete;
  TRowHolder& operator=(const TRowHolder&) = delete;

  void Commit() { Check(Api().isc_commit_transaction(status_, &tr_)); }

 private:
  const TFBApi& Api() const { return client_->Api(); }
  void Check(ISC_STATUS result) {
    if (result != 0) throw client_->Error(status_);
  }

  std::shared_ptr<TFBClient> client_;
  ISC_STATUS_ARRAY status_{};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
};

// The upload starts while the row is locked and can finish its counter update only after the
// commit about 1.5 s later. The final "1|1A1 0001" shows that neither program's change overwrote
// the other's.
TEST_F(PhotoTest, AJobRowHeldByAnotherProgramIsWaitedFor) {
  AddJob(kOnline);
  TRowHolder holder(station_.PathOf("TAVRIX.FDB"),
                    std::string("UPDATE Jobs SET registrationNumber='1A1 0001' WHERE "
                                "protocolNumber='") +
                        kOnline + "'");
  // The future is declared after the holder, so it is destroyed first and waits for the task; the
  // holder therefore outlives its use in the thread.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.Commit();
  });
  EXPECT_EQ(Upload(kOnline, "PB", photo_).body, std::string("100/OK/PB/") + kOnline);
  // Rethrows here whatever Commit threw in the other thread.
  release.get();
  EXPECT_EQ(JobValue(kOnline, "pb || '|' || registrationNumber"), "1|1A1 0001");
  EXPECT_NE(InspectionLog(kOnline, "2024\\05")
                .find(platform::Utf8ToAnsi(" - zápis CRC foto do DB  : OK")),
            std::string::npos);
}

}  // namespace
}  // namespace phototest
