// The ISTP-SC environments as their two readers see them: the settings know the environments
// stations run, the server information knows the test environment too.
#include <gtest/gtest.h>

#include <string>

#include "config/uISTPEnvironment.h"

namespace {

// One table of ports is run through two kinds of lookup that must differ on purpose. Settings and
// photo root accept only the environments stations run, while the server information also accepts
// the test environment. Each row holds the expected answers of both, with an empty text where a
// lookup finds nothing. Port 44005 is the row that tells them apart: "UNKNOWN" and no root for the
// settings, "TEST" for the server information.
struct TEnvironmentCase {
  const char* name;
  int port;
  const char* settings_sc_type;
  const char* root;
  const char* info_sc_type;  // empty: the server information shows no environment
  const char* info_popis;
};

class ISTPEnvironmentTest : public ::testing::TestWithParam<TEnvironmentCase> {};

TEST_P(ISTPEnvironmentTest, SettingsAndPhotoRootKnowOnlyStationEnvironments) {
  const TEnvironmentCase& c = GetParam();
  EXPECT_EQ(SettingsSCType(c.port), c.settings_sc_type);
  EXPECT_EQ(EnvironmentRoot(c.port), c.root);
  // An empty root in the table means the port has no station environment, so the pointer must be
  // null exactly then.
  EXPECT_EQ(FindStationEnvironment(c.port) != nullptr, *c.root != '\0');
}

TEST_P(ISTPEnvironmentTest, ServerInformationKnowsTheTestEnvironmentToo) {
  const TEnvironmentCase& c = GetParam();
  const TISTPEnvironment* environment = FindISTPEnvironment(c.port);
  ASSERT_EQ(environment != nullptr, *c.info_sc_type != '\0');
  // For a port without an environment the null pointer is the expected result, and there are no
  // fields left to compare.
  if (environment == nullptr) return;
  EXPECT_EQ(environment->Port, c.port);
  EXPECT_STREQ(environment->SCType, c.info_sc_type);
  EXPECT_STREQ(environment->Popis, c.info_popis);
}

// The name of each row becomes part of the test's name, so it must be unique and free of blanks
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ports, ISTPEnvironmentTest,
    ::testing::Values(TEnvironmentCase{"Production", 44001, "PROD", "C:\\ISTP-SC-PROD", "PROD",
                                       "produkční (ostrá) verze"},
                      TEnvironmentCase{"Training", 44003, "SKOLENI", "C:\\ISTP-SC-SKOLENI",
                                       "SKOLENI", "školící verze"},
                      TEnvironmentCase{"Test", 44005, "UNKNOWN", "", "TEST", "testovací verze"},
                      TEnvironmentCase{"NoEnvironment", 44002, "UNKNOWN", "", "", ""},
                      TEnvironmentCase{"Zero", 0, "UNKNOWN", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
