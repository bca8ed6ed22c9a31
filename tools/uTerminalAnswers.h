// The JSON answers of the substitute terminal.
#pragma once

#include <string>

#include "tools/uSubstituteTerminal.h"

/// The JSON text (UTF-8) of AAnswer to ACall: "result", then on success the call's information
/// from AScript, without the members named in AAnswer.Omit. AInspectionCode is the code of the
/// request.
std::string TerminalAnswerJson(TTerminalCall ACall, const TTerminalScript& AScript,
                               const TTerminalAnswer& AAnswer, const std::string& AInspectionCode);
