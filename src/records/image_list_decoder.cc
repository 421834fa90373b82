// The image list answer read in one pass: SAX events go straight into
// `RemoteAPIImage` records, with the same JSON rules as the other records
// (exact key first, then without regard to case; unknown keys skipped; null
// leaves a plain field alone and clears a list or map).

#include <cstdint>
#include <limits>

#include "base/json_text.h"
#include "records/json.h"
#include "records/types.h"

namespace stowbay::records {
namespace {

enum class Field {
  kNone,  // an unknown key: its value is skipped
  kId,
  kParentId,
  kDigestTags,
  kRepoTags,
  kRepoDigests,
  kCreated,
  kSize,
  kVirtualSize,
  kLabels,
  kVulnerable,
  kVulnerabilityCount,
  kConfigurationIssueCount,
  kIssueCount,
  kExemptIssueCount,
};

struct FieldKey {
  std::string_view key;
  Field field;
};

constexpr FieldKey kFields[] = {
    {"Id", Field::kId},
    {"ParentId", Field::kParentId},
    {"DigestTags", Field::kDigestTags},
    {"RepoTags", Field::kRepoTags},
    {"RepoDigests", Field::kRepoDigests},
    {"Created", Field::kCreated},
    {"Size", Field::kSize},
    {"VirtualSize", Field::kVirtualSize},
    {"Labels", Field::kLabels},
    {"Vulnerable", Field::kVulnerable},
    {"VulnerabilityCount", Field::kVulnerabilityCount},
    {"ConfigurationIssueCount", Field::kConfigurationIssueCount},
    {"IssueCount", Field::kIssueCount},
    {"ExemptIssueCount", Field::kExemptIssueCount},
};

Field FindField(std::string_view key) {
  for (const FieldKey& candidate : kFields) {
    if (candidate.key == key) return candidate.field;
  }
  for (const FieldKey& candidate : kFields) {
    if (KeyMatchesFold(candidate.key, key)) return candidate.field;
  }
  return Field::kNone;
}

// The Go type of the value that `field` holds at `depth`.
std::string_view GoTypeOf(Field field, std::size_t depth) {
  switch (field) {
    case Field::kDigestTags:
      return depth == 2 ? "map[string][]string" : depth == 3 ? "[]string" : "string";
    case Field::kRepoTags:
    case Field::kRepoDigests:
      return depth == 2 ? "[]string" : "string";
    case Field::kLabels:
      return depth == 2 ? "map[string]string" : "string";
    case Field::kId:
    case Field::kParentId:
    case Field::kVulnerable:
      return "string";
    default:
      return "int64";
  }
}

std::string_view FieldName(Field field) {
  for (const FieldKey& candidate : kFields) {
    if (candidate.field == field) return candidate.key;
  }
  return {};
}

// Where the parser stands. Depth 0 is outside the answer, 1 inside the
// array, 2 inside one image, 3 inside a member's list or map, 4 inside a
// list of `DigestTags`.
class ImageListReader {
 public:
  explicit ImageListReader(std::vector<RemoteAPIImage>& images) : images_(images) {}

  bool null() {
    if (skipping_) return true;
    switch (depth_) {
      case 0:
        return true;  // no images
      case 1:
        images_.emplace_back();
        return true;
      case 2:
        ClearField();
        return true;
      case 3:
        // A null list element is an empty string; a null map value an empty
        // list or string.
        if (field_ == Field::kRepoTags || field_ == Field::kRepoDigests) Strings().emplace_back();
        if (field_ == Field::kLabels) (*Image().Labels)[map_key_].clear();
        if (field_ == Field::kDigestTags) (*Image().DigestTags)[map_key_].clear();
        return true;
      default:
        digest_names_->emplace_back();
        return true;
    }
  }

  bool boolean(bool) { return skipping_ || Mismatch("bool"); }

  bool number_integer(nlohmann::json::number_integer_t value) {
    if (skipping_) return true;
    return Integer(static_cast<int64_t>(value), "number " + std::to_string(value));
  }

  bool number_unsigned(nlohmann::json::number_unsigned_t value) {
    if (skipping_) return true;
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Mismatch("number " + std::to_string(value));
    }
    return Integer(static_cast<int64_t>(value), "number " + std::to_string(value));
  }

  bool number_float(nlohmann::json::number_float_t, const std::string& text) {
    return skipping_ || Mismatch("number " + text);
  }

  bool string(std::string& value) {
    if (skipping_) return true;
    if (depth_ == 2) {
      switch (field_) {
        case Field::kId:
          Image().ID = std::move(value);
          return true;
        case Field::kParentId:
          Image().ParentID = std::move(value);
          return true;
        case Field::kVulnerable:
          Image().Vulnerable = std::move(value);
          return true;
        default:
          return Mismatch("string");
      }
    }
    if (depth_ == 3) {
      if (field_ == Field::kRepoTags || field_ == Field::kRepoDigests) {
        Strings().push_back(std::move(value));
        return true;
      }
      if (field_ == Field::kLabels) {
        (*Image().Labels)[map_key_] = std::move(value);
        return true;
      }
      return Mismatch("string");
    }
    if (depth_ == 4) {
      digest_names_->push_back(std::move(value));
      return true;
    }
    return Mismatch("string");
  }

  bool binary(nlohmann::json::binary_t&) { return skipping_ || Mismatch("binary"); }

  bool start_object(std::size_t) {
    if (Skip()) return true;
    switch (depth_) {
      case 0:
        return Mismatch("object");
      case 1:
        images_.emplace_back();
        break;
      case 2:
        if (field_ == Field::kDigestTags) {
          if (!Image().DigestTags) Image().DigestTags.emplace();
        } else if (field_ == Field::kLabels) {
          if (!Image().Labels) Image().Labels.emplace();
        } else {
          return Mismatch("object");
        }
        break;
      default:
        return Mismatch("object");
    }
    ++depth_;
    return true;
  }

  bool start_array(std::size_t) {
    if (Skip()) return true;
    switch (depth_) {
      case 0:
        break;
      case 2:
        if (field_ != Field::kRepoTags && field_ != Field::kRepoDigests) return Mismatch("array");
        Strings().clear();
        break;
      case 3:
        if (field_ != Field::kDigestTags) return Mismatch("array");
        digest_names_ = &(*Image().DigestTags)[map_key_];
        digest_names_->clear();
        break;
      default:
        return Mismatch("array");
    }
    ++depth_;
    return true;
  }

  bool key(std::string& key) {
    if (skipping_) return true;
    if (depth_ == 2) {
      field_ = FindField(key);
      // A known field's list or map is entered; an unknown one's value is
      // skipped whole.
      skip_next_ = field_ == Field::kNone;
    } else {
      map_key_ = std::move(key);
    }
    return true;
  }

  bool end_object() { return End(); }
  bool end_array() { return End(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) {
    error_position_ = position;
    return false;
  }

  const std::string& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }
  bool too_deep() const { return too_deep_; }

 private:
  RemoteAPIImage& Image() { return images_.back(); }

  std::vector<std::string>& Strings() {
    auto& list = field_ == Field::kRepoTags ? Image().RepoTags : Image().RepoDigests;
    if (!list) list.emplace();
    return *list;
  }

  // Begin skipping a container that is an unknown field's value, or go one
  // level deeper inside one.
  bool Skip() {
    if (skipping_) {
      if (++skipping_ > base::kMaxJsonDepth) {
        too_deep_ = true;
        return false;
      }
      return true;
    }
    if (depth_ == 2 && skip_next_) {
      skipping_ = 1;
      return true;
    }
    return false;
  }

  bool End() {
    if (skipping_) {
      --skipping_;
      return true;
    }
    --depth_;
    return true;
  }

  void ClearField() {
    switch (field_) {
      case Field::kDigestTags:
        Image().DigestTags.reset();
        break;
      case Field::kRepoTags:
        Image().RepoTags.reset();
        break;
      case Field::kRepoDigests:
        Image().RepoDigests.reset();
        break;
      case Field::kLabels:
        Image().Labels.reset();
        break;
      default:
        break;
    }
  }

  bool Integer(int64_t value, const std::string& kind) {
    if (depth_ != 2) return Mismatch(kind);
    switch (field_) {
      case Field::kCreated:
        Image().Created = value;
        return true;
      case Field::kSize:
        Image().Size = value;
        return true;
      case Field::kVirtualSize:
        Image().VirtualSize = value;
        return true;
      case Field::kVulnerabilityCount:
        Image().VulnerabilityCount = value;
        return true;
      case Field::kConfigurationIssueCount:
        Image().ConfigurationIssueCount = value;
        return true;
      case Field::kIssueCount:
        Image().IssueCount = value;
        return true;
      case Field::kExemptIssueCount:
        Image().ExemptIssueCount = value;
        return true;
      default:
        return Mismatch(kind);
    }
  }

  // A value at depth 2 whose field is unknown is skipped; anything else that
  // does not fit is a type error naming the field.
  bool Mismatch(const std::string& kind) {
    if (depth_ == 2 && field_ == Field::kNone) return true;
    if (depth_ == 0 || depth_ == 1) {
      // A number is named without its value when it meets a list or record.
      const std::string shown = kind.starts_with("number ") ? "number" : kind;
      error_ = JsonTypeError(shown, depth_ == 0 ? "[]types.RemoteAPIImage" : "types.RemoteAPIImage").what();
      return false;
    }
    JsonTypeError error(kind, std::string(GoTypeOf(field_, depth_)));
    error.AddField("RemoteAPIImage", FieldName(field_));
    error_ = error.what();
    return false;
  }

  std::vector<RemoteAPIImage>& images_;
  std::size_t depth_ = 0;
  std::size_t skipping_ = 0;
  bool skip_next_ = false;
  Field field_ = Field::kNone;
  std::string map_key_;
  // The names of the digest being read (depth 4).
  std::vector<std::string>* digest_names_ = nullptr;
  std::string error_;
  std::size_t error_position_ = 0;
  bool too_deep_ = false;
};

}  // namespace

base::Expected<std::vector<RemoteAPIImage>> DecodeImageList(std::string_view body) {
  std::optional<std::string> repaired = RepairUtf8(body);
  const std::string_view text = repaired ? std::string_view(*repaired) : body;
  std::vector<RemoteAPIImage> images;
  ImageListReader reader(images);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true);
  } catch (const nlohmann::json::exception& e) {
    return base::MakeError(base::JsonParseErrorText(e, text));
  }
  if (!reader.error().empty()) return base::MakeError(reader.error());
  if (reader.too_deep()) return base::MakeError("exceeded max depth");
  if (!parsed) {
    return base::MakeError(base::JsonErrorAt(text, reader.error_position() > 0 ? reader.error_position() - 1 : 0,
                                             "syntax error in the image list"));
  }
  return images;
}

}  // namespace stowbay::records
