#pragma once

// The registry service's image list answer, read as it arrives: the JSON
// array of `RemoteAPIImage` records is fed in pieces of any size, and each
// element is handed on as soon as its closing brace is read, reduced to what
// the listing makes its rows of. Nothing of an element outlives the call that
// hands it on, so memory does not grow with the size of the answer.
//
// The JSON rules are those of the other records (see records/json.h): keys
// are matched exactly first and then without regard to letter case, unknown
// keys are skipped, null leaves a plain field alone and clears a list or map,
// invalid UTF-8 in a kept text reads as U+FFFD. Every member the record has is
// checked for its kind even when the listing does not keep it, so an answer
// that the record reader refuses is refused here as well, with the same text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/expected.h"

namespace stowbay::records {

// One element of the image list answer, as far as the listing reads it. The
// texts point into the decoder and stay valid only during the handler's call.
struct ListedImage {
  // One entry of `DigestTags`: a manifest digest and the "repository:tag"
  // names that point at it, in the order sent.
  struct DigestNames {
    std::string_view digest;
    std::span<const std::string_view> names;
  };
  // In ascending byte order of the digest, each digest once (a repeated key
  // counts with its last value), as the record's map holds them.
  std::span<const DigestNames> DigestTags;
  int64_t Created = 0;
  int64_t Size = 0;
  std::string_view Vulnerable;
  int64_t IssueCount = 0;
  int64_t ExemptIssueCount = 0;
};

// Receives each element of the answer; an error stops the reading and is
// answered by `ImageListDecoder::Feed` unchanged.
using ListedImageHandler = std::function<base::Expected<void>(const ListedImage& image)>;

// Reads one image list answer piece by piece.
class ImageListDecoder {
 public:
  explicit ImageListDecoder(ListedImageHandler handler);
  ~ImageListDecoder();
  ImageListDecoder(const ImageListDecoder&) = delete;
  ImageListDecoder& operator=(const ImageListDecoder&) = delete;

  // Read the next `piece` of the answer, handing on every element it
  // completes. After an error every later call answers the same error.
  base::Expected<void> Feed(std::string_view piece);
  // The answer has ended: fail unless it was exactly one array (or null),
  // with nothing but white space after it. An empty answer fails with
  // "empty response body".
  base::Expected<void> Finish();
  // The number of elements read so far, null ones included.
  std::size_t images() const;

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
};

// Read the whole answer `body` with a new decoder; return the number of
// elements.
base::Expected<std::size_t> DecodeImageList(std::string_view body, const ListedImageHandler& handler);

}  // namespace stowbay::records
