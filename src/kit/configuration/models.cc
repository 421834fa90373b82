/*
 * Converts configuration records between their C++ members and JSON text. For reading, a record
 * lists `Field` entries whose closures hold references to its members; `ParseAndDecode` parses the
 * text and `DecodeObject` sends the value of each known key to its closure. Mismatches in nested
 * records are collected in a separate error slot that the closures share. After a successful
 * decode the parsed tree is also kept in `raw`, which therefore holds keys that have no member.
 * For writing, `ToJSON` builds an ordered tree and `EncodeJSON` turns it into text.
 */
#include "kit/configuration/models.h"

#include <functional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "kit/configuration/json_encoding.h"

namespace stowbay::kit::configuration {
namespace {

using Json = nlohmann::ordered_json;

// The word the host's language uses for the kind of a JSON value in its
// decoding errors.
std::string KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    // Signed, unsigned and floating-point values share one word, as the error text does not tell
    // them apart.
    default: return "number";
  }
}

// Decodes one field from a JSON value; returns the field's type name when
// the value does not fit, nothing on success.
using FieldDecode = std::function<std::optional<std::string>(const Json&)>;

// Ties a key to the code that stores its value. `name` is only a view and the closures built below
// hold references, so a `Field` must not outlive the name's text, the record or the error slot it
// was made from.
struct Field {
  std::string_view name;
  FieldDecode decode;
};

// Folds only A to Z, by hand, so the result does not depend on the locale; other bytes, including
// those of UTF-8 sequences, must be equal as they are.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decode the keys of `object` into `fields`: a key matches a field name
// exactly, else ignoring ASCII case; unknown keys are skipped, and null
// leaves a field as it is. Every field is tried; the first mismatch is
// returned.
base::Expected<void> DecodeObject(const Json& object, const std::string& path,
                                  const std::vector<Field>& fields) {
  // This also turns away a top-level null; the skipping of null further down applies to the values
  // of keys only.
  if (!object.is_object()) {
    return base::MakeError("json: cannot unmarshal " + KindName(object) + " into Go value of type " +
                           path);
  }
  std::optional<base::Error> first_error;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Field* match = nullptr;
    // The exact pass runs over all fields before case is ignored, so a field that differs only in
    // case can't take a key from its exact match. If a document holds both "Name" and "name", both
    // can reach the same field, and the later one in the document is what remains.
    for (const auto& field : fields) {
      if (field.name == it.key()) {
        match = &field;
        break;
      }
    }
    if (!match) {
      for (const auto& field : fields) {
        if (EqualFoldASCII(field.name, it.key())) {
          match = &field;
          break;
        }
      }
    }
    if (!match || it.value().is_null()) continue;
    // A returned string means a mismatch and names the expected type. The loop goes on after an
    // error, so later keys are still stored; only the first message is kept. A number under
    // "Region" gives "json: cannot unmarshal number into Go struct field TWConfigData.Region of
    // type string".
    if (auto type = match->decode(it.value()); type && !first_error) {
      first_error = base::MakeError("json: cannot unmarshal " + KindName(it.value()) +
                                    " into Go struct field " + path + "." +
                                    std::string(match->name) + " of type " + *type);
    }
  }
  if (first_error) return *first_error;
  return {};
}

// The closure writes straight into `out` when it runs. On a mismatch `out` keeps its earlier
// value, which also holds for the bool and integer variants below.
Field StringField(std::string_view name, std::string& out) {
  return {name, [&out](const Json& v) -> std::optional<std::string> {
            if (!v.is_string()) return "string";
            out = v.get<std::string>();
            return std::nullopt;
          }};
}

Field BoolField(std::string_view name, bool& out) {
  return {name, [&out](const Json& v) -> std::optional<std::string> {
            if (!v.is_boolean()) return "bool";
            out = v.get<bool>();
            return std::nullopt;
          }};
}

// `type` only changes the wording of an error, such as "int" or "time.Duration"; the accepted
// range is that of int64 whatever it says. It is captured by value because the closure runs after
// this function has returned.
Field IntField(std::string_view name, int64_t& out, std::string type = "int64") {
  return {name, [&out, type](const Json& v) -> std::optional<std::string> {
            // `is_number_integer` is true for unsigned values as well, so those are excluded here
            // and get a range check in the next branch: 9223372036854775807 fits,
            // 9223372036854775808 is a mismatch. Floating-point values such as 3.0 match neither
            // branch and are refused.
            if (v.is_number_integer() && !v.is_number_unsigned()) {
              out = v.get<int64_t>();
            } else if (v.is_number_unsigned() &&
                       v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
              out = static_cast<int64_t>(v.get<uint64_t>());
            } else {
              return type;
            }
            return std::nullopt;
          }};
}

Field UintField(std::string_view name, uint64_t& out) {
  return {name, [&out](const Json& v) -> std::optional<std::string> {
            // nlohmann's parser holds non-negative integers as unsigned, so 5 fits here, while -1
            // and 5.0 are reported as mismatches.
            if (!v.is_number_unsigned()) return "uint";
            out = v.get<uint64_t>();
            return std::nullopt;
          }};
}

// A nested record: decoded in place (keys it lacks keep their values).
Field ObjectField(std::string_view name, std::string path,
                  std::function<std::vector<Field>()> nested_fields,
                  std::optional<base::Error>& nested_error) {
  return {name, [path, nested_fields, &nested_error](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return path;
            auto result = DecodeObject(v, path, nested_fields());
            // The inner message already carries its full path, so it goes to the shared slot and
            // the field itself reports success. Returning a string instead would make
            // `DecodeObject` wrap it as a type name. The first nested error is the one kept.
            if (!result && !nested_error) nested_error = result.error();
            return std::nullopt;
          }};
}

// The entries refer to the members of `a`, so decoding changes the caller's record directly; `a`
// has to stay alive while the list is in use.
std::vector<Field> AccountFields(Account& a) {
  return {StringField("GUID", a.GUID), StringField("Name", a.Name), StringField("Owner", a.Owner)};
}

std::vector<Field> ResourceGroupFields(ResourceGroup& g) {
  return {StringField("GUID", g.GUID), StringField("Name", g.Name), StringField("State", g.State),
          BoolField("Default", g.Default), StringField("QuotaID", g.QuotaID)};
}

// Unlike the other records, the quota uses snake_case keys, and they differ from the member names:
// "total_routes" fills `RoutesLimit`. `CFConfigData::ToJSON` writes the same keys, and the two
// lists have to change together.
std::vector<Field> QuotaFieldsFields(QuotaFields& q) {
  return {StringField("guid", q.GUID),
          StringField("name", q.Name),
          IntField("memory_limit", q.MemoryLimit),
          IntField("instance_memory_limit", q.InstanceMemoryLimit),
          IntField("total_routes", q.RoutesLimit, "int"),
          IntField("total_services", q.ServicesLimit, "int"),
          BoolField("non_basic_services_allowed", q.NonBasicServicesAllowed),
          IntField("app_instance_limit", q.AppInstanceLimit, "int")};
}

// Replaces the whole list instead of merging into it. An empty array stores an empty list, which
// is distinct from no list: null never reaches this closure, because `DecodeObject` skips it, and
// so leaves `out` alone.
Field PluginReposField(std::optional<std::vector<PluginRepo>>& out, const std::string& path,
                       std::optional<base::Error>& nested_error) {
  return {"PluginRepos",
          [&out, path, &nested_error](const Json& v) -> std::optional<std::string> {
            if (!v.is_array()) return "[]PluginRepo";
            std::vector<PluginRepo> repos;
            for (const auto& element : v) {
              PluginRepo repo;
              // A null element still takes its place in the list, as an entry left at its
              // defaults, so positions and length match the document.
              if (!element.is_null()) {
                auto result = DecodeObject(
                    element, path,
                    {StringField("Name", repo.Name), StringField("URL", repo.URL)});
                if (!result && !nested_error) nested_error = result.error();
              }
              repos.push_back(std::move(repo));
            }
            // Stored only after the loop, so `out` goes from the old list to the complete new one
            // in one step.
            out = std::move(repos);
            return std::nullopt;
          }};
}

// Keeps the difference between no list and an empty one: the first is written as null, the second
// as [].
Json PluginReposJSON(const std::optional<std::vector<PluginRepo>>& repos) {
  if (!repos) return nullptr;
  Json list = Json::array();
  for (const auto& repo : *repos) list.push_back(Json{{"Name", repo.Name}, {"URL", repo.URL}});
  return list;
}

// Parse, decode with `fields`, and report the first problem.
base::Expected<Json> ParseAndDecode(std::string_view bytes, const std::string& type_name,
                                    const std::function<std::vector<Field>(
                                        std::optional<base::Error>&)>& make_fields) {
  Json parsed = SB_TRY(ParseJSON(bytes));
  // The closures from `make_fields` hold a reference to this slot, so it must be declared before
  // the decode and outlive it.
  std::optional<base::Error> nested_error;
  auto decoded = DecodeObject(parsed, type_name, make_fields(nested_error));
  // An error of the outer record wins over a nested one, even if the nested one came earlier in
  // the document. In both cases members that decoded before or after the mismatch have already
  // been written; the record is not rolled back.
  if (!decoded) return decoded.error();
  if (nested_error) return *nested_error;
  return parsed;
}

}  // namespace

base::Expected<std::string> RawObject::Marshal() const {
  // Numbers of the free-form object are written as doubles, so 3.0 becomes "3", and integers
  // beyond 2^53 may lose their last digits. The typed records use the default options and keep
  // every digit of their integers.
  return EncodeJSON(object_, EncodeOptions{.indent = 2, .numbers_as_double = true});
}

base::Expected<void> RawObject::Unmarshal(std::string_view bytes) {
  Json parsed = SB_TRY(ParseJSON(bytes));
  // A null document is accepted and gives an empty object, whereas an array, string, number or
  // bool is an error and leaves `object_` as it was.
  if (parsed.is_null()) {
    object_ = nlohmann::json::object();
    return {};
  }
  if (!parsed.is_object()) {
    return base::MakeError("json: cannot unmarshal " + KindName(parsed) +
                           " into Go value of type map[string]interface {}");
  }
  // Document order is given up here, since `nlohmann::json` sorts object keys.
  object_ = base::ConvertJson<nlohmann::json>(parsed);
  return {};
}

// The order of this list is the order of keys in the written text. The braces become an object
// because each entry is a pair that starts with a string; an entry of another shape would turn the
// whole value into an array. The key names must stay equal to those in `Unmarshal`, or a written
// value would not be read back.
Json TWConfigData::ToJSON() const {
  return Json{
      {"APIEndpoint", APIEndpoint},
      {"ConsoleEndpoint", ConsoleEndpoint},
      {"CloudType", CloudType},
      {"CloudName", CloudName},
      {"Region", Region},
      {"RegionID", RegionID},
      {"IAMEndpoint", IAMEndpoint},
      {"IAMToken", IAMToken},
      {"IAMRefreshToken", IAMRefreshToken},
      {"Account", Json{{"GUID", Account.GUID}, {"Name", Account.Name}, {"Owner", Account.Owner}}},
      {"ResourceGroup", Json{{"GUID", ResourceGroup.GUID},
                             {"Name", ResourceGroup.Name},
                             {"State", ResourceGroup.State},
                             {"Default", ResourceGroup.Default},
                             {"QuotaID", ResourceGroup.QuotaID}}},
      {"CFEETargeted", CFEETargeted},
      {"CFEEEnvID", CFEEEnvID},
      {"PluginRepos", PluginReposJSON(PluginRepos)},
      {"SSLDisabled", SSLDisabled},
      {"Locale", Locale},
      {"Trace", Trace},
      {"ColorEnabled", ColorEnabled},
      {"HTTPTimeout", HTTPTimeout},
      {"CLIInfoEndpoint", CLIInfoEndpoint},
      {"CheckCLIVersionDisabled", CheckCLIVersionDisabled},
      {"UsageStatsDisabled", UsageStatsDisabled},
      {"SDKVersion", SDKVersion},
      {"UpdateCheckInterval", UpdateCheckInterval},
      {"UpdateRetryCheckInterval", UpdateRetryCheckInterval},
      {"UpdateNotificationInterval", UpdateNotificationInterval},
  };
}

// Built from the members alone: keys that exist only in `raw` are not written.
base::Expected<std::string> TWConfigData::Marshal() const { return EncodeJSON(ToJSON()); }

// Decodes over the current values, so a key that is absent or null keeps what the member held
// before the call. Start from a fresh object if leftovers are not wanted.
base::Expected<void> TWConfigData::Unmarshal(std::string_view bytes) {
  Json parsed = SB_TRY(ParseAndDecode(bytes, "TWConfigData", [this](std::optional<base::Error>& nested) {
    return std::vector<Field>{
        StringField("APIEndpoint", APIEndpoint),
        StringField("ConsoleEndpoint", ConsoleEndpoint),
        StringField("CloudType", CloudType),
        StringField("CloudName", CloudName),
        StringField("Region", Region),
        StringField("RegionID", RegionID),
        StringField("IAMEndpoint", IAMEndpoint),
        StringField("IAMToken", IAMToken),
        StringField("IAMRefreshToken", IAMRefreshToken),
        ObjectField("Account", "TWConfigData.Account", [this] { return AccountFields(Account); },
                    nested),
        ObjectField("ResourceGroup", "TWConfigData.ResourceGroup",
                    [this] { return ResourceGroupFields(ResourceGroup); }, nested),
        BoolField("CFEETargeted", CFEETargeted),
        StringField("CFEEEnvID", CFEEEnvID),
        PluginReposField(PluginRepos, "TWConfigData.PluginRepos", nested),
        BoolField("SSLDisabled", SSLDisabled),
        StringField("Locale", Locale),
        StringField("Trace", Trace),
        StringField("ColorEnabled", ColorEnabled),
        IntField("HTTPTimeout", HTTPTimeout, "int"),
        StringField("CLIInfoEndpoint", CLIInfoEndpoint),
        BoolField("CheckCLIVersionDisabled", CheckCLIVersionDisabled),
        BoolField("UsageStatsDisabled", UsageStatsDisabled),
        StringField("SDKVersion", SDKVersion),
        IntField("UpdateCheckInterval", UpdateCheckInterval, "time.Duration"),
        IntField("UpdateRetryCheckInterval", UpdateRetryCheckInterval, "time.Duration"),
        IntField("UpdateNotificationInterval", UpdateNotificationInterval, "time.Duration"),
    };
  }));
  // Reached only after a decode without errors, so a failed call leaves the earlier `raw` in
  // place.
  raw = RawObject(base::ConvertJson<nlohmann::json>(parsed));
  return {};
}

Json CFConfigData::ToJSON() const {
  Json quota = Json::object();
  // `guid` is the one quota key left out when empty; the others are written even when zero, false
  // or empty. It is set first because insertion order is output order.
  if (!OrganizationFields.QuotaDefinition.GUID.empty())
    quota["guid"] = OrganizationFields.QuotaDefinition.GUID;
  const auto& q = OrganizationFields.QuotaDefinition;
  quota["name"] = q.Name;
  quota["memory_limit"] = q.MemoryLimit;
  quota["instance_memory_limit"] = q.InstanceMemoryLimit;
  quota["total_routes"] = q.RoutesLimit;
  quota["total_services"] = q.ServicesLimit;
  quota["non_basic_services_allowed"] = q.NonBasicServicesAllowed;
  quota["app_instance_limit"] = q.AppInstanceLimit;
  // The version is written as the constant 3, whatever the `ConfigVersion` member holds, so an
  // object that was reset to version 0 is still written in the format `Unmarshal` accepts.
  return Json{
      {"ConfigVersion", 3},
      {"Target", Target},
      {"APIVersion", APIVersion},
      {"AuthorizationEndpoint", AuthorizationEndpoint},
      {"LoggregatorEndpoint", LoggregatorEndpoint},
      {"DopplerEndpoint", DopplerEndpoint},
      {"UaaEndpoint", UaaEndpoint},
      {"RoutingAPIEndpoint", RoutingAPIEndpoint},
      {"AccessToken", AccessToken},
      {"RefreshToken", RefreshToken},
      {"UAAOAuthClient", UAAOAuthClient},
      {"UAAOAuthClientSecret", UAAOAuthClientSecret},
      {"SSHOAuthClient", SSHOAuthClient},
      {"OrganizationFields", Json{{"GUID", OrganizationFields.GUID},
                                  {"Name", OrganizationFields.Name},
                                  {"QuotaDefinition", quota}}},
      {"SpaceFields", Json{{"GUID", SpaceFields.GUID},
                           {"Name", SpaceFields.Name},
                           {"AllowSSH", SpaceFields.AllowSSH}}},
      {"SSLDisabled", SSLDisabled},
      {"AsyncTimeout", AsyncTimeout},
      {"Trace", Trace},
      {"ColorEnabled", ColorEnabled},
      {"Locale", Locale},
      {"PluginRepos", PluginReposJSON(PluginRepos)},
      {"MinCLIVersion", MinCLIVersion},
      {"MinRecommendedCLIVersion", MinRecommendedCLIVersion},
  };
}

base::Expected<std::string> CFConfigData::Marshal() const { return EncodeJSON(ToJSON()); }

// Members are filled first and the version is checked afterwards, so a type mismatch is reported
// as an error even in a file of another version.
base::Expected<void> CFConfigData::Unmarshal(std::string_view bytes) {
  Json parsed = SB_TRY(ParseAndDecode(bytes, "CFConfigData", [this](std::optional<base::Error>& nested) {
    return std::vector<Field>{
        IntField("ConfigVersion", ConfigVersion, "int"),
        StringField("Target", Target),
        StringField("APIVersion", APIVersion),
        StringField("AuthorizationEndpoint", AuthorizationEndpoint),
        StringField("LoggregatorEndpoint", LoggregatorEndpoint),
        StringField("DopplerEndpoint", DopplerEndpoint),
        StringField("UaaEndpoint", UaaEndpoint),
        StringField("RoutingAPIEndpoint", RoutingAPIEndpoint),
        StringField("AccessToken", AccessToken),
        StringField("RefreshToken", RefreshToken),
        StringField("UAAOAuthClient", UAAOAuthClient),
        StringField("UAAOAuthClientSecret", UAAOAuthClientSecret),
        StringField("SSHOAuthClient", SSHOAuthClient),
        ObjectField("OrganizationFields", "CFConfigData.OrganizationFields",
                    [this, &nested] {
                      // `org` names the member itself, not a copy. The inner lambda runs after
                      // this one has returned, when `DecodeObject` meets "QuotaDefinition", and
                      // still has to reach the record's own quota. Errors from that level land in
                      // the same `nested` slot as the ones above it.
                      auto& org = OrganizationFields;
                      return std::vector<Field>{
                          StringField("GUID", org.GUID), StringField("Name", org.Name),
                          ObjectField("QuotaDefinition",
                                      "CFConfigData.OrganizationFields.QuotaDefinition",
                                      [&org] { return QuotaFieldsFields(org.QuotaDefinition); },
                                      nested)};
                    },
                    nested),
        ObjectField("SpaceFields", "CFConfigData.SpaceFields",
                    [this] {
                      return std::vector<Field>{StringField("GUID", SpaceFields.GUID),
                                                StringField("Name", SpaceFields.Name),
                                                BoolField("AllowSSH", SpaceFields.AllowSSH)};
                    },
                    nested),
        BoolField("SSLDisabled", SSLDisabled),
        UintField("AsyncTimeout", AsyncTimeout),
        StringField("Trace", Trace),
        StringField("ColorEnabled", ColorEnabled),
        StringField("Locale", Locale),
        PluginReposField(PluginRepos, "CFConfigData.PluginRepos", nested),
        StringField("MinCLIVersion", MinCLIVersion),
        StringField("MinRecommendedCLIVersion", MinRecommendedCLIVersion),
    };
  }));
  // A file without a "ConfigVersion" key leaves the member as it was, so the outcome then depends
  // on the value held before the call.
  if (ConfigVersion != 3) {
    // A file of another format version is not read at all: every value is
    // empty, the usual defaults included.
    CFConfigData empty;
    // A default-constructed object is not blank enough, so the version, the client name and the
    // repository list are cleared by hand.
    empty.ConfigVersion = 0;
    empty.UAAOAuthClient.clear();
    empty.PluginRepos.reset();
    *this = empty;
    // This counts as success, so a caller can recognise the case only by `ConfigVersion` being 0.
    return {};
  }
  raw = RawObject(base::ConvertJson<nlohmann::json>(parsed));
  return {};
}

}  // namespace stowbay::kit::configuration
