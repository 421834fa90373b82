/*
 * Checks the two helpers that word service errors, `constructErrSlice` and `switcheroo`, without
 * sending a request. The expected sentences come from the message catalogue, so rewording an entry
 * there means changing it here.
 */
#include "service/bouncer_api_client.h"

#include <gtest/gtest.h>

namespace stowbay::service {
namespace {

records::RequestError Entry(std::string code, std::string message, std::string request_id = "") {
  records::RequestError entry;
  entry.Code = std::move(code);
  entry.Message = std::move(message);
  entry.RequestID = std::move(request_id);
  return entry;
}

TEST(ConstructErrSlice, OneTextPerError) {
  records::EitherErrorType top;
  // Assigning through the base reference fills the top-level fields and leaves the list unset.
  static_cast<records::RequestError&>(top) = Entry("SBN0001E", "service text", "r-1");
  records::EitherErrorType list;
  // One entry for each way a text is chosen: unknown code with a message, unknown code without
  // one, no code, code already in the message, and code put in front of the message.
  list.Errors = std::vector<records::RequestError>{Entry("SBX0000E", "its own words"), Entry("SBX0000E", ""),
                                                    Entry("", "plain"), Entry("E1", "E1 happened"),
                                                    Entry("E2", "other")};
  records::EitherErrorType both = top;
  both.Errors = list.Errors;
  struct Case {
    std::string name;
    records::EitherErrorType body;
    int status;
    std::vector<std::string> want;
  };
  // The catalogue text of SBN0001E, which must win over "service text".
  const std::string namespaces = "An internal server error occurred while listing your namespaces.\nTry again later.";
  const Case cases[] = {
      {"top-level code below 500", top, 499, {namespaces}},
      {"top-level code from 500", top, 500, {namespaces + " \nIncident ID:  r-1"}},
      {"top-level code wins over the list", both, 400, {namespaces}},
      {"list", list, 400, {"its own words", "SBX0000E", "plain", "E1 happened", "E2: other"}},
      {"list from 500",
       list,
       503,
       {"its own words \nIncident ID:  ", "SBX0000E \nIncident ID:  ", "plain", "E1 happened", "E2: other"}},
      {"empty list", records::EitherErrorType{}, 500, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(constructErrSlice(c.body, c.status), c.want);
  }
}

TEST(Switcheroo, FallsBackToTheServiceCode) {
  EXPECT_EQ(switcheroo("SBN0003E", "SBC0039E", {{"Registry", "r.example"}}),
            "The requested namespace is already in use in registry 'r.example'.\nChoose a different namespace.");
  // The catalogue has no SBX9999E, so the text of the first code is expected and the parameter
  // goes unused.
  EXPECT_EQ(switcheroo("SBG0016E", "SBX9999E", {{"Registry", "r.example"}}),
            "The provided authorization token has expired.");
}

}  // namespace
}  // namespace stowbay::service
