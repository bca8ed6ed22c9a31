/*
 * Looks up a fixed table by port; the settings' short name and the photo root both go through
 * FindStationEnvironment, so they agree on which ports count.
 */
#include "config/uISTPEnvironment.h"

namespace {

constexpr TISTPEnvironment kISTPEnvironments[] = {
    {kProductionISTPPort, "PROD", "produkční (ostrá) verze", "C:\\ISTP-SC-PROD"},
    {44003, "SKOLENI", "školící verze", "C:\\ISTP-SC-SKOLENI"},
    {44005, "TEST", "testovací verze", ""},
};

}  // namespace

// The result points into the static table, so it stays valid and is not to be freed.
const TISTPEnvironment* FindISTPEnvironment(int APort) {
  for (const TISTPEnvironment& environment : kISTPEnvironments) {
    if (environment.Port == APort) return &environment;
  }
  return nullptr;
}

const TISTPEnvironment* FindStationEnvironment(int APort) {
  const TISTPEnvironment* environment = FindISTPEnvironment(APort);
  // Port 44005 is found but has an empty Root, so it yields nullptr here.
  return environment != nullptr && *environment->Root != '\0' ? environment : nullptr;
}

std::string SettingsSCType(int APort) {
  const TISTPEnvironment* environment = FindStationEnvironment(APort);
  return environment != nullptr ? environment->SCType : "UNKNOWN";
}

std::string EnvironmentRoot(int APort) {
  const TISTPEnvironment* environment = FindStationEnvironment(APort);
  return environment != nullptr ? environment->Root : "";
}
