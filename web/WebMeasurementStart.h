// The start of emission measurements (WebMeasurementStart.cpp), shared by the new and the old
// start procedures.
#pragma once

#include <string>

#include "istp/uISTP.h"

/// The measurement branch of the start, after ISTP-SC has accepted the start of a measurement
/// code: asks ISTP-SC for the measurement's data and records it. Gives the answer text: the
/// recording's answer; the answer pair of a refusal that carries outputs; GetErrorText(205) for
/// an answer with a status other than 200, a body that is not JSON or a refusal without outputs.
/// A failed exchange throws TISTPError; a failed statement EFBError.
std::string StartMeasurement(const RNactenyKod& AInspection, const std::string& ALogFile);

/// Records a started measurement: the mechanic, the InspectionSME row unless one exists for the
/// protocol number, the vehicle, and the Jobs row of the scanned code AKod; then logs the data
/// under ATitle and gives the answer text "100/OK/" + mechanic + "/" + make and model + "/" +
/// plate. AMode is the code's mode (a TInspectionMode). A controlled emission system without OBD
/// is stored and logged as "Řízený".
std::string RecordStartedMeasurement(RMeasurementInfoResponse& AInfo, const std::string& AKod,
                                     int AMode, const std::string& ALogFile,
                                     const std::string& ATitle);
