// The ISTP-SC environments, known by the port of their terminal. The settings and the photo
// folders know only the environments stations run; the server information knows a test one too.
#pragma once

#include <string>

/// The production terminal's port: the default of the settings and of the pairing.
inline constexpr int kProductionISTPPort = 44001;

/// One ISTP-SC environment.
struct TISTPEnvironment {
  int Port;            // its terminal's port on the station computer
  const char* SCType;  // its short name, such as "PROD"
  const char* Popis;   // its Czech description on the server information
  /// The folder of its photo tree (Root + "\Photo\") on the station computer, in the system's
  /// (Windows) form. Empty for an environment that stations do not run: it has no photo tree,
  /// and the settings do not know it.
  const char* Root;
};

/// The environment whose terminal listens on APort, a test environment included; nullptr for
/// any other port. This is what the server information shows.
const TISTPEnvironment* FindISTPEnvironment(int APort);

/// The environment of APort when stations run it (production or training, each with a photo
/// tree); nullptr for any other port.
const TISTPEnvironment* FindStationEnvironment(int APort);

/// The settings' SCType of APort: that of a station environment, "UNKNOWN" for any other port.
std::string SettingsSCType(int APort);

/// The root of APort's photo tree ("C:\ISTP-SC-PROD" for the production port); empty for a port
/// of no station environment.
std::string EnvironmentRoot(int APort);
