// Planned misbehaviour: faults are taken in the order they were injected, and
// answer in place of the service (or delay it, or cut its answer short).

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

namespace {

// The default element of a huge or endless body: one entry of the image list.
constexpr std::string_view kFloodElement =
    R"({"Id":"sha256:0d2f5a1e8c7b6a594837261504f3e2d1c0b9a8f7e6d5c4b3a291807060504030",)"
    R"("ParentId":"","DigestTags":{"sha256:7c1e4b2a9d8f6e5c3b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a29180706":)"
    R"(["registry.stowbay.test/flood-team/flood-image:1.0.0"]},)"
    R"("RepoTags":["registry.stowbay.test/flood-team/flood-image:1.0.0"],)"
    R"("RepoDigests":["registry.stowbay.test/flood-team/flood-image@)"
    R"(sha256:7c1e4b2a9d8f6e5c3b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a29180706"],)"
    R"("Created":1700000000,"Size":52428800,"VirtualSize":52428800,"Labels":{},"Vulnerable":"false",)"
    R"("VulnerabilityCount":0,"ConfigurationIssueCount":0,"IssueCount":0,"ExemptIssueCount":0})";

// Caps one piece of a sized body, and is the length at which the repeated block of an endless body
// stops growing.
constexpr size_t kStreamChunk = 64 * 1024;

}  // namespace

// Like the other makers, sets just the fields its kind needs and leaves the rest at the Fault
// defaults. The client gets the error that CheckSession gives for an expired token.
Fault Fault::Unauthorized(std::string path) {
  Fault fault;
  fault.kind = Kind::kUnauthorized;
  fault.path = std::move(path);
  fault.status = 401;
  return fault;
}

// Leaves the body alone, so that PlainFaultAnswer builds an error document from the code and
// message; an empty request_id gets a fresh one there.
Fault Fault::Error(std::string path, int status, std::string code, std::string message, std::string request_id) {
  Fault fault;
  fault.kind = Kind::kErrorBody;
  fault.path = std::move(path);
  fault.status = status;
  fault.code = std::move(code);
  fault.message = std::move(message);
  fault.request_id = std::move(request_id);
  return fault;
}

// Shares its kind with Error: a non-empty body is what makes PlainFaultAnswer send it word for
// word. With an empty body the generated error document is sent instead.
Fault Fault::Answer(std::string method, std::string path, int status, std::string body) {
  Fault fault;
  fault.kind = Kind::kErrorBody;
  fault.method = std::move(method);
  fault.path = std::move(path);
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

// An empty body selects a small HTML page naming the status; the type is "text/html" either way.
Fault Fault::NotJSON(std::string path, int status, std::string body) {
  Fault fault;
  fault.kind = Kind::kNotJSON;
  fault.path = std::move(path);
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

// Answers {"errors":[]}: a well-formed error document that names no error.
Fault Fault::EmptyErrors(std::string path, int status) {
  Fault fault;
  fault.kind = Kind::kEmptyErrors;
  fault.path = std::move(path);
  fault.status = status;
  return fault;
}

Fault Fault::EmptyBody(std::string path, int status) {
  Fault fault;
  fault.kind = Kind::kEmptyBody;
  fault.path = std::move(path);
  fault.status = status;
  return fault;
}

// Has no status because a delay is no answer in itself.
Fault Fault::Delay(std::string path, std::chrono::milliseconds delay) {
  Fault fault;
  fault.kind = Kind::kDelay;
  fault.path = std::move(path);
  fault.delay = delay;
  return fault;
}

// The location travels in `body`; when empty, the redirect points at the target handed to
// FaultAnswer.
Fault Fault::Redirect(std::string path, std::string location) {
  Fault fault;
  fault.kind = Kind::kRedirect;
  fault.path = std::move(path);
  fault.status = 302;
  fault.body = std::move(location);
  return fault;
}

Fault Fault::Cut(std::string path) {
  Fault fault;
  fault.kind = Kind::kCut;
  fault.path = std::move(path);
  return fault;
}

// `size` is the length of the whole body in bytes, brackets included, not a number of elements. An
// empty element selects kFloodElement.
Fault Fault::HugeBody(std::string path, std::uint64_t size, std::string element) {
  Fault fault;
  fault.kind = Kind::kHugeBody;
  fault.path = std::move(path);
  fault.status = 200;
  fault.body = std::move(element);
  fault.body_size = size;
  return fault;
}

// The array is never closed, so a reader has to give up by itself.
Fault Fault::EndlessBody(std::string path, std::string element) {
  Fault fault;
  fault.kind = Kind::kEndlessBody;
  fault.path = std::move(path);
  fault.status = 200;
  fault.body = std::move(element);
  return fault;
}

// The first fault that fits wins, in injection order; an empty method fits any request. A positive
// `times` is used up by one per match: with 2, the second match removes the fault. Zero or less
// keeps it for good.
std::optional<Fault> Emulator::Impl::TakeFault(const RecordedRequest& request) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->method.empty() && it->method != request.method) continue;
    if (!PathMatches(request.path, it->path)) continue;
    // Copied first, because erase destroys the element; returning at once also keeps the loop from
    // stepping an invalid iterator.
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

// The fault's own headers are added after those of the answer and replace none, so a "Location"
// given on a redirect would stand there twice.
Answer Emulator::Impl::FaultAnswer(const Fault& fault, const std::string& target) {
  Answer answer = PlainFaultAnswer(fault, target);
  answer.headers.insert(answer.headers.end(), fault.headers.begin(), fault.headers.end());
  return answer;
}

Answer Emulator::Impl::PlainFaultAnswer(const Fault& fault, const std::string& target) {
  // There is no default case, so that a compiler can warn when a new kind is not handled here.
  switch (fault.kind) {
    case Fault::Kind::kUnauthorized:
      return Error(401, "SBG0016E");
    case Fault::Kind::kErrorBody:
      if (!fault.body.empty()) return Answer{fault.status, fault.body, "application/json", {}};
      return JSONAnswer(fault.status, ErrorBody(fault.code, fault.message, fault.status,
                                                fault.request_id.empty() ? NextRequestID() : fault.request_id));
    case Fault::Kind::kNotJSON:
      return Answer{fault.status,
                    fault.body.empty() ? "<html><head><title>" + std::to_string(fault.status) +
                                             "</title></head><body>Service unavailable</body></html>\n"
                                       : fault.body,
                    "text/html",
                    {}};
    case Fault::Kind::kEmptyErrors:
      return JSONAnswer(fault.status, json{{"errors", json::array()}});
    case Fault::Kind::kEmptyBody:
      return NoContent(fault.status);
    case Fault::Kind::kRedirect: {
      Answer answer = NoContent(fault.status);
      answer.headers.emplace_back("Location", fault.body.empty() ? target : fault.body);
      return answer;
    }
    // These kinds are no complete answers, so they leave the switch for the plain 500; StreamFault
    // makes the two large bodies.
    case Fault::Kind::kDelay:
    case Fault::Kind::kCut:
    case Fault::Kind::kHugeBody:
    case Fault::Kind::kEndlessBody:
      break;
  }
  return NoContent(500);
}

// "[", then the element and "," repeated, then spaces up to the size and "]"
// (a size below 2 gets spaces only), made piece by piece as the server asks.
// An endless body repeats the element for ever after the "[".
void Emulator::Impl::StreamFault(const Fault& fault, httplib::Response& res) {
  res.status = fault.status;
  // Shared, because the providers below run after this function has returned and `fault` may be
  // gone. The trailing comma belongs to the unit, so units can be laid end to end.
  auto unit = std::make_shared<const std::string>(std::string(fault.body.empty() ? kFloodElement : fault.body) + ",");
  // The providers keep this pointer, so the Impl has to outlive each response being streamed.
  const std::atomic<bool>* stopping_flag = &stopping_streams;
  if (fault.kind == Fault::Kind::kEndlessBody) {
    // The block holds whole units after the "[", so it ends on a comma and can be repeated from
    // index 1: with the unit "x," the stream runs "[x,x," then "x,x,".
    auto block = std::make_shared<std::string>("[");
    while (block->size() < kStreamChunk) *block += *unit;
    // Held by pointer because a lambda's captures are const in its call operator, and so that
    // copies of the provider share one flag.
    auto sent_opening = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "application/json", [block, sent_opening, stopping_flag](size_t, httplib::DataSink& sink) {
          // Returning false makes httplib drop the connection; without this check an endless body
          // would hold up a shutdown.
          if (stopping_flag->load()) return false;
          // The first block carries the "[", every later one starts after it.
          const size_t from = *sent_opening ? 1 : 0;
          *sent_opening = true;
          sink.write(block->data() + from, block->size() - from);
          return true;
        });
    return;
  }
  const std::uint64_t total = fault.body_size;
  const bool bracketed = total >= 2;
  const std::uint64_t element = unit->size() - 1;
  // Testing the size first keeps the unsigned subtraction from wrapping. With a 5-byte element and
  // a total of 20: 1 + (20 - 2 - 5) / 6 = 3 elements.
  const std::uint64_t count = total >= element + 2 ? 1 + (total - 2 - element) / unit->size() : 0;
  // The last element has no comma: 3 * 6 - 1 = 17 bytes, which leaves one space before the "]" at
  // offset 19.
  const std::uint64_t content = count == 0 ? 0 : count * unit->size() - 1;  // the elements and their commas
  res.set_content_provider(
      total, "application/json",
      [unit, total, bracketed, content, stopping_flag](size_t offset, size_t length, httplib::DataSink& sink) {
        if (stopping_flag->load()) return false;
        std::string chunk;
        // An absolute offset into the body: each byte follows from its position alone, so nothing
        // has to be remembered between calls.
        std::uint64_t pos = offset;
        const std::uint64_t end = offset + std::min<std::uint64_t>(length, kStreamChunk);
        chunk.reserve(end - pos);
        while (pos < end) {
          if (bracketed && pos == 0) {
            chunk += '[';
            ++pos;
          } else if (bracketed && pos == total - 1) {
            chunk += ']';
            ++pos;
          } else if (const std::uint64_t q = pos - (bracketed ? 1 : 0); q < content) {
            const std::uint64_t r = q % unit->size();
            // Stop at whichever comes first: the end of this unit, of the elements or of the
            // chunk. With a 6-byte unit, pos 8 gives q 7 and r 1, so at most 5 bytes are taken.
            const std::uint64_t n = std::min({unit->size() - r, content - q, end - pos});
            chunk.append(*unit, r, n);
            pos += n;
          } else {
            // The last byte is kept for the "]", which the next turn of the loop writes.
            const std::uint64_t stop = bracketed ? std::min(end, total - 1) : end;
            chunk.append(stop - pos, ' ');
            pos = stop;
          }
        }
        sink.write(chunk.data(), chunk.size());
        return true;
      });
}

}  // namespace stowbay::emulator
