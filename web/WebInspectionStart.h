// The inspection start (WebInspectionStart.cpp): the steps that the old start procedure
// (WebOldStart.h) shares.
#pragma once

#include <Poco/DateTime.h>

#include <string>

#include "istp/uISTP.h"

class TWebResponse;

/// The already-started check of an inspection code: logs it and, when a job of the code is in
/// progress, answers from it (the code compared with its user's technicianCode) and gives true.
bool AnswerIfInspectionStarted(const std::string& ATechnik, const std::string& AKod,
                               const std::string& ALog, TWebResponse& AResponse);
/// Logs the one job in progress of a measurement code and answers "100/OK/" + name + "/" +
/// vehicle + "/" + plate. Throws when there is no such job.
void AnswerStartedMeasurement(const std::string& AKod, const std::string& ALog,
                              TWebResponse& AResponse);
/// The start exchange with ISTP-SC under the old procedure's titles; as ExchangeStart.
RStartResponse OldStartExchange(const std::string& ATechnik, const std::string& AKod,
                                const std::string& ALog, const std::string& ARequestLine,
                                std::string& ARequestID);
/// Inserts the Jobs row of an inspection that ISTP-SC has started.
void InsertStartedInspectionJob(const RStartResponse& AAnswer, const std::string& AKod,
                                int ATechnician, const Poco::DateTime& ABegin);
