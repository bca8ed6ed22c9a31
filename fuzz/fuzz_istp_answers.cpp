// ISTP-SC's answer texts through each answer parser and into the answer pair.
#include <type_traits>

#include "FuzzSupport.h"
#include "istp/uISTP.h"

namespace {

/// Runs one parser; a missing required array is its documented refusal.
template <typename TParse>
void Parse(TParse parse, const std::string& text) {
  try {
    const auto answer = parse(text);
    GetISTPAnswer(answer.Result);
    // The information is read only from a successful answer.
    if (!answer.Result.IsSuccess) {
      std::remove_const_t<decltype(answer)> result_only;
      result_only.Result = answer.Result;
      fuzz::Require(answer == result_only, "a refused answer carries no information");
    }
  } catch (const TISTPError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::Text(data, size);
  try {
    GetISTPAnswer(ParseBaseResponse(text));
  } catch (const TISTPError&) {
  }
  Parse(ParseStartResponse, text);
  Parse(ParseMeasurementInfoResponse, text);
  Parse(ParseRegistrationResponse, text);
  return 0;
}
