#include "db/dm_Firebird.h"

#include <Poco/File.h>
#include <Poco/SharedLibrary.h>

#include "platform/uPlatform.h"

TFirebird* Firebird = nullptr;

std::string TFirebird::FBLibrary() const {
  std::lock_guard lock(mutex_);
  return fb_library_;
}

void TFirebird::SetFBLibrary(const std::string& path) {
  std::lock_guard lock(mutex_);
  fb_library_ = path;
}

std::string TFirebird::Protocol() const {
  std::lock_guard lock(mutex_);
  return protocol_;
}

void TFirebird::SetProtocol(const std::string& protocol) {
  std::lock_guard lock(mutex_);
  protocol_ = protocol;
}

bool TFirebird::IsServiceRunning() const {
  std::string protocol;
  {
    std::lock_guard lock(mutex_);
    if (service_running_override_) return *service_running_override_;
    protocol = protocol_;
  }
  return platform::FirebirdServiceRunning(protocol.rfind("firebirdd", 0) == 0);
}

void TFirebird::SetServiceRunningOverride(std::optional<bool> running) {
  std::lock_guard lock(mutex_);
  service_running_override_ = running;
}

int TFirebird::OpenDatabase(const std::string& /*AHost*/, int /*APort*/,
                            const std::string& /*ADatabaseName*/, const std::string& /*AUserName*/,
                            const std::string& /*APassword*/) {
  std::lock_guard lock(mutex_);
  if (fb_library_.empty()) {
    last_error_ = "Knihovna klienta Firebird není definována";
    return 33;
  }
  if (!Poco::File(platform::NativePath(fb_library_)).exists()) {
    last_error_ = "Knihovna klienta Firebird nebyla nalezena: " + fb_library_;
    return 34;
  }
  last_error_ = "Přístup k databázi není v tomto sestavení k dispozici";
  return 1;
}

bool TFirebird::IsDatabaseOpen() const { return false; }

int TFirebird::CloseDatabase(int /*ADBID*/) { return 0; }

std::string TFirebird::LastErr() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}
