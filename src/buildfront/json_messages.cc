/*
 * Turns a stream of JSON lines into console output. The reading loop at the end takes one line at
 * a time, parses it, decodes the object into a plain struct and either hands its "aux" value to
 * the callback or prints it, stopping at the first error. The map from progress id to screen row
 * is the one piece of state that outlives a line. It has to agree with what is on the screen,
 * because the cursor moves around each printed message are computed from it.
 */
#include "buildfront/json_messages.h"

#include <cstdio>
#include <map>

#include "base/json_text.h"

namespace stowbay::buildfront {
namespace {

// The longest message line read; the engine's messages are far shorter.
constexpr size_t kMaxLine = size_t{4} * 1024 * 1024;
// Cells between the brackets of the bar, including the ">" at its tip.
constexpr int kBarWidth = 50;

struct Progress {
  int64_t current = 0;
  int64_t total = 0;
};

// One decoded line. A text member that is absent is empty, while the optional members keep
// "absent" apart from "present but zero".
struct Message {
  std::string stream;
  std::string status;
  std::string id;
  std::string progress_message;
  std::optional<Progress> progress;
  std::optional<JSONError> error;
  std::optional<nlohmann::json> aux;
};

// A missing member and one of another type both read as empty, so an odd message does not make the
// JSON library throw.
std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

int64_t Number(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<int64_t>();
}

// The filter is applied to the four texts that get printed. The error and the "aux" value go back
// to the caller instead, as received.
Message Decode(const nlohmann::json& object, const std::function<std::string(std::string_view)>& printable) {
  Message message;
  auto text = [&](const char* key) { return printable ? printable(Text(object, key)) : Text(object, key); };
  message.stream = text("stream");
  message.status = text("status");
  message.id = text("id");
  message.progress_message = text("progress");
  // An empty object still sets `progress`, to 0 of 0. Display relies on this to redraw the line of
  // an id that has a status but no sizes yet.
  if (auto it = object.find("progressDetail"); it != object.end() && it->is_object()) {
    message.progress = Progress{Number(*it, "current"), Number(*it, "total")};
  }
  // "errorDetail" wins when both forms are present, since only it carries a code; the plain
  // "error" text gets code 0.
  if (auto it = object.find("errorDetail"); it != object.end() && it->is_object()) {
    message.error = JSONError{static_cast<int>(Number(*it, "code")), Text(*it, "message")};
  } else if (std::string error = Text(object, "error"); !error.empty()) {
    message.error = JSONError{0, std::move(error)};
  }
  if (auto it = object.find("aux"); it != object.end() && !it->is_null()) message.aux = *it;
  return message;
}

// The progress part of a line: the size alone when the total is unknown,
// else a bar and "current/total".
std::string ProgressText(const Progress& progress) {
  // With no sizes the text is empty, which is also how Display tells a mere status change from a
  // size update.
  if (progress.current <= 0 && progress.total <= 0) return "";
  char size[64];
  if (progress.total <= 0) {
    std::snprintf(size, sizeof size, "%8s", HumanSize(static_cast<double>(progress.current)).c_str());
    return size;
  }
  // A current size above the total would overfill the bar, so it is capped here; the sizes printed
  // below stay uncapped.
  const int64_t current = std::min(progress.current, progress.total);
  // Multiplying first keeps the fraction in integer arithmetic: 500 of 1000 gives 50 * 500 / 1000
  // = 25 "=", then ">" and 24 spaces. A full bar has 50 "=" and no ">".
  const int filled = static_cast<int>(kBarWidth * current / progress.total);
  std::string bar = "[";
  for (int i = 0; i < kBarWidth; ++i) bar += i < filled ? '=' : (i == filled ? '>' : ' ');
  bar += "] ";
  std::snprintf(size, sizeof size, "%8s/%s", HumanSize(static_cast<double>(progress.current)).c_str(),
                HumanSize(static_cast<double>(progress.total)).c_str());
  return bar + size;
}

// Print one message; answer its error.
std::optional<JSONError> Display(const Message& message, std::ostream& out, bool terminal) {
  if (message.error) return message.error;
  const std::string progress = message.progress ? ProgressText(*message.progress) : "";
  std::string end;
  // Erase the row before redrawing it, and end with a carriage return rather than a line feed, so
  // that the caller can move the cursor down again by a known number of rows.
  if (terminal && message.stream.empty() && message.progress) {
    out << "\x1b[2K\r";
    end = "\r";
  } else if (!progress.empty()) {
    // Without a terminal, progress updates would only pile up.
    return std::nullopt;
  }
  if (!message.id.empty()) out << message.id << ": ";
  if (message.progress && terminal) {
    out << message.status << " " << progress << end;
  } else if (!message.progress_message.empty()) {
    out << message.status << " " << message.progress_message << (terminal ? end : "\n");
  } else if (!message.stream.empty()) {
    out << message.stream << end;
  } else {
    out << message.status << end << "\n";
  }
  return std::nullopt;
}

}  // namespace

std::string HumanSize(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  size_t unit = 0;
  // Stops at the last unit, so larger values stay in YB. 1234567 is divided twice and prints as
  // "1.235MB".
  while (bytes >= 1000.0 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.4g%s", bytes, kUnits[unit]);
  return text;
}

DisplayResult DisplayJSONMessagesStream(std::istream& in, std::ostream& out, bool terminal,
                                        const std::function<void(const nlohmann::json&)>& aux,
                                        const std::function<std::string(std::string_view)>& printable) {
  DisplayResult result;
  // Line of each progress id on screen, counted from the first.
  std::map<std::string, size_t> lines;
  std::string line;
  while (true) {
    line.clear();
    char c;
    // Reading by character lets the length limit apply while the line grows, before an endless
    // line could fill memory.
    while (in.get(c) && c != '\n') {
      if (line.size() == kMaxLine) {
        result.failure = "a build progress message is too long";
        return result;
      }
      line += c;
    }
    // The last line may lack a line feed. It is still handled below, and the loop ends after it.
    const bool ended = !in;
    if (in.bad()) {
      result.failure = "cannot read the build progress";
      return result;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      auto document = base::ParseJsonText(line);
      if (!document || !document->is_object()) {
        result.failure = document ? "a build progress message is not a JSON object" : document.error().message;
        return result;
      }
      const Message message = Decode(*document, printable);
      // An "aux" message leaves `lines` alone, so the progress block on screen goes on after it.
      // If it also carries an error, the error is reported instead.
      if (message.aux && !message.error) {
        if (aux) aux(*message.aux);
        if (ended) break;
        continue;
      }
      size_t up = 0;
      if (!message.id.empty() && (message.progress || !message.progress_message.empty())) {
        // A new id takes the row below the block. With "aaa" in row 0 and "bbb" in row 1 the
        // cursor rests in row 2, so `up` is 2 for "aaa" and 1 for "bbb".
        auto [it, added] = lines.try_emplace(message.id, lines.size());
        if (added && terminal) out << "\n";
        up = lines.size() - it->second;
        if (terminal) out << "\x1b[" << up << "A";
      } else {
        // Anything else starts a new block of progress lines.
        lines.clear();
      }
      result.error = Display(message, out, terminal);
      // Return below the block, where the next message expects the cursor, even when this one
      // carried an error.
      if (!message.id.empty() && terminal && up > 0) out << "\x1b[" << up << "B";
      out.flush();
      if (result.error) return result;
    }
    if (ended) break;
  }
  return result;
}

}  // namespace stowbay::buildfront
