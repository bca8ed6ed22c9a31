// The server's error texts and the answer pair made from ISTP-SC outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "istp/uISTP.h"
#include "tests/istp/ISTPPrinters.h"

namespace {

// Checks the two sources of the texts sent to clients: the error table looked up by code, and the
// code and message pair derived from ISTP-SC outputs. GetISTPOutputs collects the numeric code and
// the user message, and GetISTPAnswer turns them into the final pair depending on success.
// Clearing a response is checked as well, since a record may be used again.
struct TErrorTextCase {
  int code;
  const char* expected;
};

TEST(GetErrorText, GivesTheCodeASlashAndTheRowsText) {
  const TErrorTextCase cases[] = {
      {100, "100/OK"},
      {201, "201/Chybné vstupní parametry (kód prohlídky)."},
      // The placeholder is sent unchanged.
      {302, "302/Server CIS STK je momentálně zaneprázdněn na %procento_vykonu%."},
      // Ends with a blank: the handler appends the name.
      {903, "903/Prohlídku již zahájil technik "},
      {912,
       "912/Databáze není dostupná, zkuste opakovat opakovat, jinak kontaktujte správce sítě."},
  };
  for (const TErrorTextCase& c : cases) EXPECT_EQ(GetErrorText(c.code), c.expected) << c.code;
}

// The codes include zero, a negative one and gaps next to existing rows. An unknown code gives a
// fully empty text, without even the number and the slash.
TEST(GetErrorText, CodeNotInTableGivesEmptyText) {
  for (const int code : {0, -100, 101, 301, 307, 400, 904, 909, 910, 911, 913, 100000}) {
    EXPECT_EQ(GetErrorText(code), "") << code;
  }
}

struct TAnswerCase {
  const char* name;
  bool is_success;
  std::vector<ROutput> outputs;
  ROutput expected_outputs;
  ROutput expected_answer;
};

// On success the code is 100 whatever numeric code came, and the message is the user message or
// "OK". On failure the numeric code is used; without one the user message fills both places, so
// {"", "X"} becomes {"X", "X"}. Of repeated items the last one counts, and item names are compared
// with regard to case.
TEST(GetISTPAnswer, MakesThePairFromSuccessAndOutputs) {
  const TAnswerCase cases[] = {
      {"success without outputs", true, {}, {"", ""}, {"100", "OK"}},
      {"success with user message",
       true,
       {{"NumericCode", "5"}, {"UserMessage", "X"}},
       {"5", "X"},
       {"100", "X"}},
      {"success with numeric code only", true, {{"NumericCode", "5"}}, {"5", ""}, {"100", "OK"}},
      {"failure with user message only", false, {{"UserMessage", "X"}}, {"", "X"}, {"X", "X"}},
      {"failure without outputs", false, {}, {"", ""}, {"", ""}},
      {"failure with both",
       false,
       {{"UserMessage", "Technik nemá ukončenou předchozí prohlídku."}, {"NumericCode", "305"}},
       {"305", "Technik nemá ukončenou předchozí prohlídku."},
       {"305", "Technik nemá ukončenou předchozí prohlídku."}},
      {"later numeric code wins",
       false,
       {{"NumericCode", "1"}, {"UserMessage", "a"}, {"NumericCode", "2"}},
       {"2", "a"},
       {"2", "a"}},
      {"later user message wins",
       true,
       {{"UserMessage", "first"}, {"UserMessage", "second"}},
       {"", "second"},
       {"100", "second"}},
      {"other and differently cased items are ignored",
       false,
       {{"Other", "z"}, {"numericcode", "7"}, {"USERMESSAGE", "y"}},
       {"", ""},
       {"", ""}},
  };
  for (const TAnswerCase& c : cases) {
    // Created anew for each case, so outputs of an earlier one cannot leak into the next.
    RBaseResponse response;
    response.IsSuccess = c.is_success;
    response.Outputs = c.outputs;
    // The intermediate pair is checked first, which shows whether a wrong answer comes from
    // collecting the outputs or from choosing between them.
    EXPECT_EQ(GetISTPOutputs(response), c.expected_outputs) << c.name;
    EXPECT_EQ(GetISTPAnswer(response), c.expected_answer) << c.name;
  }
}

TEST(ClearBaseResponse, LeavesNoOutputsAndNoSuccess) {
  // All three fields are filled beforehand, otherwise a field left out of the clearing would go
  // unnoticed.
  RBaseResponse response{{"item"}, {{"NumericCode", "1"}}, true};
  ClearBaseResponse(response);
  EXPECT_EQ(response, RBaseResponse{});
  EXPECT_FALSE(response.IsSuccess);
  EXPECT_TRUE(response.Outputs.empty());
  EXPECT_TRUE(response.ItemOutputs.empty());
}

}  // namespace
