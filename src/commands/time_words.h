#pragma once

// English words for how far a moment lies from now, shared by the token
// expiry column and the image creation age.

#include <chrono>
#include <cstdint>
#include <string>

namespace stowbay::commands {

// Return how far the Unix time `then` (seconds) lies from `now` in English
// words: "now", "1 second ago", "3 days from now", ... "a long while ago".
std::string RelativeTimeWords(std::int64_t then, std::chrono::system_clock::time_point now);

}  // namespace stowbay::commands
