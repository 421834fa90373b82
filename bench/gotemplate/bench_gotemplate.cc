// Parse `{{.Repository}}:{{.Tag}} {{.Size}}` once and execute it over N
// records of the image-list shape. Records come from a fixed pool of 1,000
// distinct ones, cycled, and each output line is dropped after counting, so
// memory stays flat in N. Prints records per second and peak RSS.
//
// Usage: bench_gotemplate [RECORDS [borrowed|owned]]   (default 1000000, both)

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace {

using namespace stowbay::gotemplate;

struct SecurityStatus {
  std::string status;
  std::int64_t issue_count;
  std::int64_t exemption_count;
};

struct ImageListItem {
  std::string repository;
  std::string tag;
  std::string digest;
  std::int64_t created;
  std::int64_t size;
  std::string name_space;
  SecurityStatus security_status;
};

// The function-local static builds the descriptor on the first call, and later calls hand back the
// same pointer. The names stand in the order that SecurityStatusField's indexes and the nested
// list in OwnedImage follow.
const Type* SecurityStatusType() {
  static const Type* t = StructType("types.SecurityStatus", {"Status", "IssueCount", "ExemptionCount"});
  return t;
}

// Position is what ties a name to its data: Repository is index 0 and SecurityStatus index 6. A
// field moved or added here must move in ImageField's switch and in OwnedImage's list as well, or
// templates print the wrong field.
const Type* ImageListItemType() {
  static const Type* t = StructType("types.ImageListItem",
                                    {"Repository", "Tag", "Digest", "Created", "Size", "Namespace", "SecurityStatus"});
  return t;
}

// A borrowing adapter: fields are read from the record on demand.
Value SecurityStatusField(const void* object, std::size_t index) {
  // The cast is unchecked, so this function may only be paired with a pointer to a SecurityStatus,
  // as ImageField does.
  const auto& s = *static_cast<const SecurityStatus*>(object);
  switch (index) {
    case 0: return Value::StringView(s.status);
    case 1: return Value::Int(s.issue_count);
    default: return Value::Int(s.exemption_count);
  }
}

// Nothing is copied from the record: the strings are views and the nested status is passed on by
// address, so the record must outlive the value made from it.
Value ImageField(const void* object, std::size_t index) {
  static const Type* i64 = BasicType(Kind::Int64);
  const auto& r = *static_cast<const ImageListItem*>(object);
  switch (index) {
    case 0: return Value::StringView(r.repository);
    case 1: return Value::StringView(r.tag);
    case 2: return Value::StringView(r.digest);
    case 3: return Value::Int(r.created, i64);
    case 4: return Value::Int(r.size, i64);
    case 5: return Value::StringView(r.name_space);
    // The default stands for index 6, the last name in ImageListItemType.
    default: return Value::StructView(SecurityStatusType(), &r.security_status, SecurityStatusField);
  }
}

// An owning adapter: every field copied into the value tree.
Value OwnedImage(const ImageListItem& r) {
  static const Type* i64 = BasicType(Kind::Int64);
  return Value::Struct(ImageListItemType(),
                       {Value::String(r.repository), Value::String(r.tag), Value::String(r.digest),
                        Value::Int(r.created, i64), Value::Int(r.size, i64), Value::String(r.name_space),
                        Value::Struct(SecurityStatusType(), {Value::String(r.security_status.status),
                                                             Value::Int(r.security_status.issue_count),
                                                             Value::Int(r.security_status.exemption_count)})});
}

void AppendNumber(std::string& s, std::uint64_t n) {
  // The largest 64-bit number has 20 digits, so 24 bytes always suffice and the error code of
  // to_chars needs no check. No terminator is written; the end pointer gives the length.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  s.append(buf, r.ptr);
}

// Strings are built by construction and moved in: GCC 12 at -O3 reports a
// false -Wrestrict on assigning literals to strings here.
void MakeRecord(std::uint64_t i, ImageListItem& r) {
  // Record 250 becomes us.icr.io/team/app-250 with tag v56.0 (250 % 97 = 56) and size 1000 + 250 *
  // 7919 = 1980750.
  std::string repository("us.icr.io/team/app-");
  AppendNumber(repository, i % 1000);
  r.repository = std::move(repository);
  std::string tag("v");
  AppendNumber(tag, i % 97);
  tag += ".0";
  r.tag = std::move(tag);
  r.digest = std::string("sha256:4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  r.created = 1700000000 + static_cast<std::int64_t>(i);
  r.size = 1000 + static_cast<std::int64_t>(i * 7919 % 100000000);
  r.name_space = std::string("team");
  r.security_status = {std::string("No Issues"), 0, 0};
}

// The value starts after the six characters of "VmHWM:"; strtol skips the blanks before the number
// and stops at the unit after it. The result is -1 when the line cannot be found.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

constexpr std::size_t kPool = 1000;

// The pool is filled before the clock starts, so the time covers making each value and executing
// the template, not building records. The first failing record ends the run with 1.
template <typename MakeValue>
int Run(const char* label, const Template& tmpl, std::uint64_t n, MakeValue make_value) {
  std::vector<ImageListItem> pool(kPool);
  for (std::size_t i = 0; i < kPool; ++i) MakeRecord(i, pool[i]);
  std::string line;
  std::uint64_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < n; ++i) {
    const ImageListItem& record = pool[i % kPool];
    // Clearing leaves only this record's text to be counted below, and the string's memory is used
    // again.
    line.clear();
    auto r = tmpl.Execute(make_value(record), line);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    bytes += line.size();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The peak belongs to the whole process, so when both runs are made the second line also
  // reflects the memory of the first.
  std::printf("%-28s %10llu records  %7.3f s  %12.0f records/s  %llu bytes out  peak RSS %ld KiB\n", label,
              static_cast<unsigned long long>(n), seconds, static_cast<double>(n) / seconds,
              static_cast<unsigned long long>(bytes), PeakRssKiB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  auto tmpl = Template::Parse("ImageListTemplate", "{{.Repository}}:{{.Tag}} {{.Size}}");
  if (!tmpl) {
    std::fprintf(stderr, "%s\n", tmpl.error().message.c_str());
    return 1;
  }
  std::string mode = argc > 2 ? argv[2] : "all";
  // The view keeps the address of the pool's record, which stays in place until Run returns. Mode
  // "owned" skips this run, "borrowed" stops after it, and any other word makes both.
  if (mode != "owned" && Run("borrowed fields (StructView)", *tmpl, n, [](const ImageListItem& r) {
        return Value::StructView(ImageListItemType(), &r, ImageField);
      }) != 0) {
    return 1;
  }
  if (mode == "borrowed") return 0;
  return Run("owned fields (Struct)", *tmpl, n, OwnedImage);
}
