/*
 * Checks the JSON form of the records, their exact decode errors and the two sort orders. Most
 * tests decode a literal body with Unmarshal, look at the members and compare the text from
 * Marshal byte by byte, so key order, escaping and omitted keys are all part of what is pinned
 * down. Image list errors are also checked through DecodeImageList, which has to word them exactly
 * as Unmarshal does. The tests share no state and can run in any order.
 */
#include "records/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/image_list_decoder.h"
#include "records/token.h"

namespace stowbay::records {
namespace {

// The body mixes "id", "PARENTID" and "repotags" to show that letter case does not matter when
// reading, and carries an unknown "Extra" object that has to be skipped whole. The second element
// is empty and serves the zero-value check at the end.
TEST(RemoteAPIImage, ReadsKeysInAnyLetterCaseAndIgnoresUnknownOnes) {
  auto images = Unmarshal<std::vector<RemoteAPIImage>>(R"([
    {"id": "sha256:1", "PARENTID": "sha256:0", "Created": 1700000000, "size": 2048,
     "VirtualSize": 4096, "repotags": ["reg.example.net/ns/app:1"], "RepoDigests": null,
     "digestTags": {"sha256:aa": ["reg.example.net/ns/app:1", "reg.example.net/ns/app:latest"]},
     "Labels": {"maintainer": "ops"}, "Vulnerable": "true", "vulnerabilityCount": 3,
     "ConfigurationIssueCount": 1, "IssueCount": 4, "ExemptIssueCount": 2, "Extra": {"x": [1]}},
    {}
  ])");
  // ASSERT leaves the test at once, so the accesses below are not reached when decoding or the
  // element count fails.
  ASSERT_TRUE(images.has_value()) << images.error().message;
  ASSERT_EQ(images->size(), 2u);
  const RemoteAPIImage& image = (*images)[0];
  EXPECT_EQ(image.ID, "sha256:1");
  EXPECT_EQ(image.ParentID, "sha256:0");
  EXPECT_EQ(image.Created, 1700000000);
  EXPECT_EQ(image.Size, 2048);
  EXPECT_EQ(image.VirtualSize, 4096);
  EXPECT_EQ(image.RepoTags, (std::vector<std::string>{"reg.example.net/ns/app:1"}));
  // An explicit null leaves the optional absent; it does not become an empty list.
  EXPECT_FALSE(image.RepoDigests.has_value());
  ASSERT_TRUE(image.DigestTags.has_value());
  EXPECT_EQ(image.DigestTags->at("sha256:aa"),
            (std::vector<std::string>{"reg.example.net/ns/app:1", "reg.example.net/ns/app:latest"}));
  EXPECT_EQ(image.Vulnerable, "true");
  EXPECT_EQ(image.VulnerabilityCount, 3);
  EXPECT_EQ(image.ConfigurationIssueCount, 1);
  EXPECT_EQ(image.IssueCount, 4);
  EXPECT_EQ(image.ExemptIssueCount, 2);

  // Missing keys leave zero values, and absent lists and maps write as null.
  EXPECT_EQ(Marshal((*images)[1]),
            R"({"Id":"","ParentId":"","DigestTags":null,"RepoTags":null,"RepoDigests":null,"Created":0,)"
            R"("Size":0,"VirtualSize":0,"Labels":null,"Vulnerable":"","VulnerabilityCount":0,)"
            R"("ConfigurationIssueCount":0,"IssueCount":0,"ExemptIssueCount":0})");
}

// Builds one image with 120000 labels, reads it and writes it back. No time limit is asserted, so
// quadratic work would show up as a very slow test and not as a failed expectation.
TEST(RemoteAPIImage, ReadsAndWritesAMultiMegabyteLabelMap) {
  // Objects with very many members must not cost time quadratic in their size.
  constexpr int kLabels = 120000;
  std::string body = R"([{"Id": "sha256:big", "Labels": {)";
  for (int i = 0; i < kLabels; ++i) {
    if (i > 0) body += ',';
    body += "\"label-" + std::to_string(i) + "\": \"value-" + std::to_string(i) + "\"";
  }
  // Repeats a key that the loop has already written, then closes the label map, the image and the
  // array.
  body += R"(, "label-7": "again"}}])";
  // Guards the size the test depends on: the loop yields roughly 3.5 million bytes, so lowering
  // kLabels much would trip this check.
  ASSERT_GT(body.size(), 3u * 1000 * 1000);
  auto images = Unmarshal<std::vector<RemoteAPIImage>>(body);
  ASSERT_TRUE(images.has_value()) << images.error().message;
  ASSERT_TRUE((*images)[0].Labels.has_value());
  // The repeated "label-7" replaces the earlier value and adds no entry, so the size stays at
  // 120000 and the later value wins.
  EXPECT_EQ((*images)[0].Labels->size(), static_cast<size_t>(kLabels));
  EXPECT_EQ((*images)[0].Labels->at("label-7"), "again");
  EXPECT_EQ((*images)[0].Labels->at("label-119999"), "value-119999");
  std::string written = Marshal((*images)[0]);
  // Labels sit in a std::map and are written in byte order of their keys, not in input order or by
  // number: "label-7" is directly followed by "label-70", not "label-8".
  EXPECT_NE(written.find(R"("label-7":"again","label-70":"value-70",)"), std::string::npos);
}

TEST(RemoteAPIImage, RefusesMembersOfTheWrongKind) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The first five bodies fail inside a field, and the message names the record, the key and the
  // wanted type. The last two fail on a whole value, so no field is named. For a bad map entry, as
  // in DigestTags, the type is that of the entry, []string, and not that of the map.
  const Case cases[] = {
      {R"([{"Created": "yesterday"}])",
       "json: cannot unmarshal string into Go struct field RemoteAPIImage.Created of type int64"},
      {R"([{"RepoTags": "a:1"}])",
       "json: cannot unmarshal string into Go struct field RemoteAPIImage.RepoTags of type []string"},
      {R"([{"DigestTags": {"sha256:aa": "a:1"}}])",
       "json: cannot unmarshal string into Go struct field RemoteAPIImage.DigestTags of type []string"},
      {R"([{"Labels": []}])",
       "json: cannot unmarshal array into Go struct field RemoteAPIImage.Labels of type map[string]string"},
      {R"([{"Size": 1.5}])",
       "json: cannot unmarshal number 1.5 into Go struct field RemoteAPIImage.Size of type int64"},
      {R"({"Id": "x"})", "json: cannot unmarshal object into Go value of type []types.RemoteAPIImage"},
      {R"([{"Id": "x"}, 7])", "json: cannot unmarshal number into Go value of type types.RemoteAPIImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto images = Unmarshal<std::vector<RemoteAPIImage>>(c.body);
    ASSERT_FALSE(images.has_value());
    EXPECT_EQ(images.error().message, c.want);
    // The list decoder has to give the same text for the same body, so a change to the wording on
    // either path fails here.
    auto streamed = DecodeImageList(c.body, nullptr);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error().message, c.want);
  }
}

TEST(ImagesSlice, SortsByRepositoryThenTag) {
  // The rows differ in letter case and tag to expose the byte-wise order: "N" (0x4E) sorts before
  // "n" (0x6E), which puts "Ns/z" ahead of "ns/a", and "1.0" comes before "latest" because digits
  // precede letters.
  ImagesSlice images = {
      {"reg.example.net/ns/b", "1", "", 0, 0, "ns", {}},
      {"reg.example.net/ns/a", "latest", "", 0, 0, "ns", {}},
      {"reg.example.net/Ns/z", "1", "", 0, 0, "Ns", {}},
      {"reg.example.net/ns/a", "1.0", "", 0, 0, "ns", {}},
  };
  SortImages(images);
  std::vector<std::string> order;
  for (const ImageListItem& item : images) order.push_back(item.Repository + ":" + item.Tag);
  EXPECT_EQ(order, (std::vector<std::string>{"reg.example.net/Ns/z:1", "reg.example.net/ns/a:1.0",
                                             "reg.example.net/ns/a:latest", "reg.example.net/ns/b:1"}));
}

TEST(QuotaRecords, WriteBothAmountsAndOmitOnlyAnAbsentUsage) {
  // With neither amount set, "usage" disappears but "limit" stays as null.
  QuotaAPIResponse empty;
  EXPECT_EQ(Marshal(empty), R"({"limit":null})");

  QuotaAPIResponse both;
  // Present but all zero: the key has to survive, since only an absent usage is omitted.
  both.Usage = QuotaResponse{0, 0};
  both.Limit = QuotaResponse{5120, 0};
  EXPECT_EQ(Marshal(both), R"({"usage":{"traffic":0,"store":0},"limit":{"traffic":5120,"store":0}})");

  auto read = Unmarshal<QuotaAPIResponse>(R"({"Usage": {"Traffic": 10, "STORE": 20}, "limit": null})");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->Usage.has_value());
  EXPECT_EQ(read->Usage->Traffic, 10u);
  EXPECT_EQ(read->Usage->Store, 20u);
  EXPECT_FALSE(read->Limit.has_value());

  // The message names the innermost record, QuotaResponse, but gives the key path from the top,
  // "limit.store".
  auto negative = Unmarshal<QuotaAPIResponse>(R"({"limit": {"store": -1}})");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().message,
            "json: cannot unmarshal number -1 into Go struct field QuotaResponse.limit.store of type uint64");

  // This is 2^64 - 1, the largest uint64_t. It would not survive a detour through int64_t or
  // double, so the amounts have to be parsed as unsigned integers.
  auto big = Unmarshal<QuotaResponse>(R"({"traffic": 18446744073709551615})");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->Traffic, 18446744073709551615u);
}

TEST(SmallBodies, WriteTheirSingleKey) {
  EXPECT_EQ(Marshal(PlanResponse{"standard"}), R"({"plan":"standard"})");
  EXPECT_EQ(Marshal(AuthResponse{true}), R"({"iam_authz":true})");
  EXPECT_EQ(Marshal(AuthResponse{false}), R"({"iam_authz":false})");
  EXPECT_EQ(Marshal(NamespaceAddResponse{"a&b"}), R"({"namespace":"a\u0026b"})");

  auto removed = Unmarshal<ImageRemoveResponse>(R"({"untagged": "reg.example.net/ns/app:1"})");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->Untagged, "reg.example.net/ns/app:1");

  auto claims = Unmarshal<TokenClaims>(R"({"iss": "registry", "JTI": "6d3c1f"})");
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->ID, "6d3c1f");

  auto added = Unmarshal<TokenAddResponse>(R"({"token": "a.b.c"})");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->Token, "a.b.c");

  // A plain JSON array of strings needs no record of its own; the vector type is decoded directly.
  auto namespaces = Unmarshal<NamespaceListResponse>(R"(["ns1", "ns2"])");
  ASSERT_TRUE(namespaces.has_value());
  EXPECT_EQ(*namespaces, (NamespaceListResponse{"ns1", "ns2"}));
}

TEST(TokenDoc, OmitsEmptyOptionalKeys) {
  TokenDoc plain;
  plain.ID = "t1";
  plain.Owner = "acct";
  plain.Token = "a.b.c";
  EXPECT_EQ(Marshal(plain), R"({"_id":"t1","owner":"acct","token":"a.b.c"})");
  EXPECT_FALSE(plain.IsEncrypted());

  // The values are given by position and follow the declaration order of TokenDoc, so reordering
  // its members breaks this line or changes its meaning. Token is left empty on purpose: it still
  // has to be written, and together with "enc" it makes IsEncrypted true.
  TokenDoc full{"t2", "acct", "", "enc", 1700000000, true, "ci <pipeline>", true};
  EXPECT_EQ(Marshal(full),
            R"({"_id":"t2","owner":"acct","token":"","encrypted_token":"enc","expiry":1700000000,)"
            R"("revoked":true,"secondary_owner":"ci \u003cpipeline\u003e","readonly":true})");
  EXPECT_TRUE(full.IsEncrypted());

  // The keys vary in case again, underscore names included.
  auto list = Unmarshal<ListTokensResp>(
      R"({"tokens": [{"_ID": "t3", "Expiry": 0, "ReadOnly": true, "Secondary_Owner": "build"}]})");
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(list->Tokens.has_value());
  ASSERT_EQ(list->Tokens->size(), 1u);
  EXPECT_EQ((*list->Tokens)[0].ID, "t3");
  EXPECT_TRUE((*list->Tokens)[0].ReadOnly);
  EXPECT_EQ((*list->Tokens)[0].SecondaryOwner, "build");
  // A list that was never set is written as null, not as an empty array.
  EXPECT_EQ(Marshal(ListTokensResp{}), R"({"tokens":null})");
}

TEST(RegistryVEXRegionsList, RewritesACachedListWithoutUnknownKeysAndFalseHidden) {
  // The first region has an unknown "weight" and a false "hidden", both of which vanish on
  // rewriting. The second has oddly cased keys, which come back in the table's spelling, and a
  // null alias list, which stays null.
  auto regions = Unmarshal<RegistryVEXRegionsList>(R"([
    {"name": "us-south", "registryUrls": ["us.reg.example.net", "reg.ng.example.net"],
     "aliases": ["dallas"], "primaryDomain": "reg.example.net", "hidden": false, "weight": 3},
    {"Name": "ap-north", "RegistryURLs": ["jp.reg.example.net"], "Aliases": null,
     "PrimaryDomain": "reg.example.net", "Hidden": true}
  ])");
  ASSERT_TRUE(regions.has_value());
  EXPECT_EQ(WriteJson(ToJson(*regions)),
            R"([{"name":"us-south","registryUrls":["us.reg.example.net","reg.ng.example.net"],)"
            R"("aliases":["dallas"],"primaryDomain":"reg.example.net"},)"
            R"({"name":"ap-north","registryUrls":["jp.reg.example.net"],"aliases":null,)"
            R"("primaryDomain":"reg.example.net","hidden":true}])");
}

TEST(RegistryVEXRegionsList, SortsByNameThenFirstHost) {
  // Three regions share a name so that the first host has to decide, and the input order differs
  // from the expected one.
  RegistryVEXRegionsList regions(4);
  regions[0].Name = "us-south";
  regions[0].URLS = std::vector<std::string>{"b.example.net"};
  regions[1].Name = "eu-de";
  regions[1].URLS = std::vector<std::string>{"de.example.net"};
  regions[2].Name = "us-south";
  // Only the first host counts; "z.example.net" plays no part in the order.
  regions[2].URLS = std::vector<std::string>{"a.example.net", "z.example.net"};
  regions[3].Name = "us-south";  // no hosts at all: sorts as the empty host
  std::sort(regions.begin(), regions.end(), RegionLess);
  std::vector<std::string> order;
  for (const auto& region : regions) {
    // Repeats the guard of RegionLess, so a region without hosts prints as "us-south/" and its
    // place can be seen in the result.
    order.push_back(region.Name + "/" + (region.URLS && !region.URLS->empty() ? region.URLS->front() : ""));
  }
  // "eu-de" wins by name; the rest follow by host: empty, then "a.example.net", then
  // "b.example.net".
  EXPECT_EQ(order, (std::vector<std::string>{"eu-de/de.example.net", "us-south/", "us-south/a.example.net",
                                             "us-south/b.example.net"}));
}

// Covers the three inputs a caller may need to tell apart: a missing key and a null both leave
// Errors absent, while [] gives a present, empty list.
TEST(EitherErrorType, TellsAnAbsentErrorListFromAnEmptyOne) {
  auto absent = Unmarshal<EitherErrorType>(R"({"message": "oops"})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->Errors.has_value());
  EXPECT_EQ(absent->Message, "oops");

  auto empty = Unmarshal<EitherErrorType>(R"({"errors": []})");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->Errors.has_value());
  EXPECT_TRUE(empty->Errors->empty());

  auto null_list = Unmarshal<EitherErrorType>(R"({"errors": null})");
  ASSERT_TRUE(null_list.has_value());
  EXPECT_FALSE(null_list->Errors.has_value());
}

TEST(EitherErrorType, ReadsTheTopLevelErrorAndTheList) {
  // Fills both the top-level error and the list in one body. The first list entry has no "rc" and
  // the second no "request-id", which matters for the rewrite below.
  auto body = Unmarshal<EitherErrorType>(R"({
    "CODE": "SBN0003E", "Message": "The namespace is taken.", "RC": 409, "Request-ID": "req-1",
    "errors": [{"code": "SBI0004E", "message": "first", "request-id": "req-2"},
               {"code": "X1", "message": "second", "rc": 500}]
  })");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Code, "SBN0003E");
  EXPECT_EQ(body->Message, "The namespace is taken.");
  EXPECT_EQ(body->ResponseCode, 409);
  EXPECT_EQ(body->RequestID, "req-1");
  ASSERT_TRUE(body->Errors.has_value());
  ASSERT_EQ(body->Errors->size(), 2u);
  EXPECT_EQ((*body->Errors)[0].Code, "SBI0004E");
  EXPECT_EQ((*body->Errors)[0].RequestID, "req-2");
  EXPECT_EQ((*body->Errors)[1].ResponseCode, 500);

  // Missing members are not treated alike on output: the first entry has no "rc" because 0 is
  // omitted, while the second gains "request-id":"" because that key is always written. "errors"
  // comes last, after the inherited keys.
  EXPECT_EQ(Marshal(*body),
            R"({"code":"SBN0003E","message":"The namespace is taken.","rc":409,"request-id":"req-1",)"
            R"("errors":[{"code":"SBI0004E","message":"first","request-id":"req-2"},)"
            R"({"code":"X1","message":"second","rc":500,"request-id":""}]})");
  EXPECT_EQ(Marshal(EitherErrorType{}), R"({"code":"","message":"","request-id":"","errors":null})");
}

TEST(EitherErrorType, RefusesAnErrorBodyOfTheWrongShape) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The record in the message is the one that holds the bad field: "rc" at the top is reported
  // under EitherErrorType, but inside the list under RequestError with the path "errors.rc", which
  // carries no index. A body that is a bare string fails as a whole value.
  const Case cases[] = {
      {R"({"code": 404})", "json: cannot unmarshal number into Go struct field EitherErrorType.code of type string"},
      {R"({"rc": "500"})", "json: cannot unmarshal string into Go struct field EitherErrorType.rc of type int64"},
      {R"({"errors": [{"rc": true}]})",
       "json: cannot unmarshal bool into Go struct field RequestError.errors.rc of type int64"},
      {R"({"errors": {"code": "x"}})",
       "json: cannot unmarshal object into Go struct field EitherErrorType.errors of type []types.RequestError"},
      {R"("Service Unavailable")", "json: cannot unmarshal string into Go value of type types.EitherErrorType"},
  };
  for (const Case& c : cases) {
    // Adds the body to any failure message, since the expectations are the same lines for every
    // case.
    SCOPED_TRACE(c.body);
    auto body = Unmarshal<EitherErrorType>(c.body);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().message, c.want);
  }
  // Text that is not JSON at all, such as an HTML page, fails in the parser, so the message gives
  // a character and an offset in place of a record and field.
  EXPECT_EQ(Unmarshal<EitherErrorType>("<html>").error().message,
            "invalid character '<' at offset 0 of JSON input");
}

}  // namespace
}  // namespace stowbay::records
