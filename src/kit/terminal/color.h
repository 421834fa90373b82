#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace stowbay::kit::terminal {

// Return `text` wrapped in the SGR sequence of `attributes` ("ESC[33;1m" ...
// "ESC[0m") when colours are on, else `text` unchanged.
std::string Colorize(std::string_view text, std::initializer_list<int> attributes);

// Return `text` without SGR colour and erase-line sequences.
std::string Decolorize(std::string_view text);

// Decide colours from the colour setting `color` (the value of
// ORVANECLOUD_COLOR / TARNWELL_COLOR, empty when unset): "false" off, "true"
// on, anything else on exactly when standard output is a terminal, unless the
// common conventions turn them off: `no_color` (NO_COLOR) set to anything but
// "", or `term` (TERM) "dumb".
bool ColorsEnabledFor(std::string_view color, bool stdout_is_terminal, std::string_view no_color = {},
                      std::string_view term = {});

// Decide colours for this process from its environment and standard output.
bool ColorsEnabled();

// Set the process-wide colour switch from `ColorsEnabled`. Call once at start.
void InitColorSupport();

// Set the process-wide colour switch to `on` (for tests and callers that
// decide themselves).
void SetColorSupport(bool on);

// Report the process-wide colour switch (off until set).
bool ColorSupport();

// Bold.
std::string HeaderColor(std::string_view text);
// Yellow, bold.
std::string CommandColor(std::string_view text);
// Yellow, bold.
std::string AdvisoryColor(std::string_view text);
// Red, bold.
std::string FailureColor(std::string_view text);
// Green, bold.
std::string SuccessColor(std::string_view text);
// Cyan, bold.
std::string EntityNameColor(std::string_view text);
// Cyan, bold.
std::string PromptColor(std::string_view text);
// Cyan, bold.
std::string TableContentHeaderColor(std::string_view text);
// Magenta, bold.
std::string WarningColor(std::string_view text);

}  // namespace stowbay::kit::terminal
