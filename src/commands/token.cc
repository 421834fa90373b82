/*
 * Lists, creates, shows and revokes registry tokens through the API client. Each Run checks its
 * arguments, requires a login, calls the service and then prints the result. Listing, creating and
 * retrieving stop at service errors before they use the returned value, while revoking goes on to
 * the next identifier and fails at the end. A format or the quiet flag leaves out the surrounding
 * messages, so that a program reading the output gets just the data.
 */
#include "commands/token.h"

#include "base/base64.h"
#include "commands/command_abort.h"
#include "commands/helpers.h"
#include "commands/time_words.h"
#include "gotemplate/template.h"
#include "gotemplate/value.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/format.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "records/buffered_line_writer.h"
#include "records/json.h"
#include "records/template_values.h"
#include "records/types.h"

namespace stowbay::commands {
namespace {

using i18n::T;
using kit::terminal::EntityNameColor;
using kit::terminal::FailureColor;
using kit::terminal::ReplaceControlCharacters;

// Show a token and its identifier as the two-row table of token-add and
// token-get, then an empty line and OK.
void ShowToken(UI& ui, const std::string& id, const std::string& token) {
  auto table = ui.Table({"", ""});
  // Control characters are replaced because raw ones could move the cursor or break the row in a
  // terminal.
  table->Add({T("SBC0223I"), ReplaceControlCharacters(id)});
  table->Add({T("SBC0210I"), ReplaceControlCharacters(token)});
  table->Print();
  ui.Say("");
  ui.Ok();
}

}  // namespace

std::unique_ptr<Tokens> NewTokens(UI& ui, PluginContext& context) {
  return std::make_unique<Tokens>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<TokenAdd> NewTokenAdd(UI& ui, PluginContext& context) {
  return std::make_unique<TokenAdd>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<TokenGet> NewTokenGet(UI& ui, PluginContext& context) {
  return std::make_unique<TokenGet>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<TokenRm> NewTokenRm(UI& ui, PluginContext& context) {
  return std::make_unique<TokenRm>(ui, context, service::NewBouncerAPIClient(context));
}

void Tokens::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string format = command_line.String("format");
  // The heading is for people only; with a format it would mix with the data.
  if (format.empty()) {
    ui_.Say(T("SBC0209I", {{"AccountName", EntityNameColor(service::GetAccountName(context_))}}));
    ui_.Say("");
  }

  auto tokens = API->ListTokens(context_);
  // Has to come before tokens.value is used, in both output forms.
  AbortOnErrors(ui_, tokens.errors);
  if (!format.empty()) {
    writeFormattedOutput(tokens.value, format);
    return;
  }

  auto table = ui_.Table({T("SBC0218I"), T("SBC0211I"), T("SBC0212I"), T("SBC0213I")});
  // Read once, so that all rows measure their expiry from the same moment.
  const auto now = std::chrono::system_clock::now();
  for (const records::TokenDoc& token : tokens.value) {
    table->Add({ReplaceControlCharacters(token.ID), token.ReadOnly ? "true" : "false", expiryText(token.Expiry, now),
                ReplaceControlCharacters(token.SecondaryOwner)});
  }
  table->Print();
  ui_.Say("");
  ui_.Ok();
}

void Tokens::writeFormattedOutput(const std::vector<records::TokenDoc>& tokens, const std::string& format) {
  // JSON Lines are data for a program, not text for a web page: no HTML
  // escaping there.
  const bool json_lines = format == kJsonLinesFormat;
  auto parsed = gotemplate::Template::Parse(
      "TokenListTemplate", FormatTemplate(format),
      {.escaping = json_lines ? gotemplate::Escaping::None : gotemplate::Escaping::HTMLText});
  // A bad template fails here, before a single row is written.
  if (!parsed) {
    FailWithError(
        T("SBC0082E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(parsed.error().message)}}), ui_);
  }
  records::BufferedLineWriter writer(ui_.DataWriter());
  for (const records::TokenDoc& token : tokens) {
    // The template sees these four fields, not the whole TokenDoc.
    const records::TokenListType row{token.ID, token.Expiry, token.ReadOnly, token.SecondaryOwner};
    // Each row is rendered in full before it is written, so a template that fails midway leaves no
    // partial line for that token.
    std::string output;
    auto executed = parsed->Execute(records::ToTemplateValue(row), output);
    if (!executed) {
      FailWithError(
          T("SBC0083E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(executed.error().message)}}),
          ui_);
    }
    // Rows go out one at a time; those before a failing one have already been written.
    writer.Write(output);
    (void)writer.Flush();
  }
}

void TokenAdd::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string description = command_line.String("description");
  // Counts bytes, not characters: 200 bytes pass, while 101 two-byte letters such as "é" make 202
  // and are refused. The check precedes AddToken, so a refused description creates no token.
  if (description.size() > kMaxTokenDescriptionBytes) {
    ui_.Say(T("SBT0010E"));
    throw CommandAbort();
  }
  const bool non_expiring = GetBool("non-expiring", command_line);
  const bool readwrite = GetBool("readwrite", command_line);
  const bool quiet = GetBool("quiet", command_line);

  if (!quiet) ui_.Say(T("SBC0214I"));
  auto token = API->AddToken(context_, non_expiring, readwrite, description);
  AbortOnErrors(ui_, token.errors);
  // Returns before the identifier is derived, so quiet output does not depend on the token's
  // claims being readable.
  if (quiet) {
    ui_.SayData(token.value);
    return;
  }
  // The identifier is read from the claims inside the new token itself.
  auto id = deriveTokID(token.value);
  if (!id) {
    // The token exists on the service by now; only its identifier is unknown.
    kit::trace::Logger().Printf("Error deriving the token ID from the full token string. %v", id.error().message);
    FailWithError(T("SBC0219E"), ui_);
  }
  ShowToken(ui_, *id, token.value);
}

void TokenGet::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  // Exactly one identifier is accepted, which also makes front() below valid.
  if (args.size() != 1) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const bool quiet = GetBool("quiet", command_line);
  const std::string& id = args.front();

  if (!quiet) ui_.Say(T("SBC0222I", {{"TokenID", EntityNameColor(id)}}));
  auto token = API->RetrieveToken(context_, id);
  AbortOnErrors(ui_, token.errors);
  if (quiet) {
    ui_.SayData(token.value);
    return;
  }
  // Shows the identifier as given on the command line; unlike TokenAdd, nothing is derived from
  // the token.
  ShowToken(ui_, id, token.value);
}

void TokenRm::Run(const CommandLine& command_line) {
  const std::vector<std::string>& ids = command_line.Args();
  if (ids.empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  if (GetBool("force", command_line)) {
    kit::trace::Logger().Println("Force flag sepcified, bypassing confirmation prompt.");
  } else {
    // One confirmation covers all the identifiers. Declining warns and returns normally, with
    // nothing revoked and no OK.
    if (!ConfirmOrAbort(ui_, AfterLineBreak(T("SBC0224I")))) {
      ui_.Warn("%s", T("SBC0035W"));
      return;
    }
  }

  int failures = 0;
  for (const std::string& id : ids) {
    ui_.Say(T("SBC0216I", {{"Token", EntityNameColor(id)}}));
    ui_.Say("");
    // Identifiers are revoked one by one in the order given; one given twice is sent twice.
    service::ErrorList errors = API->RevokeToken(context_, id);
    if (!errors.empty()) {
      // Report this token and go on with the next one.
      WriteBouncerErrors(ui_, errors);
      ++failures;
      continue;
    }
    ui_.Say(T("SBC0217I"));
    ui_.Say("");
  }
  // Thrown only after the loop, so each identifier has been tried. If the second of three fails,
  // the first and third are still revoked, but the command ends as failed and prints no OK.
  if (failures > 0) throw CommandAbort();
  ui_.Ok();
}

// Splits the token at its dots, decodes the middle part and reads the identifier from that JSON.
// The parts are views into the argument, so nothing is copied until decoding.
base::Expected<std::string> deriveTokID(std::string_view token) {
  std::vector<std::string_view> parts;
  // Keeps empty parts: ".." yields three and "token" yields one. After a trailing dot, start
  // equals the length, for which substr still returns an empty view.
  for (size_t start = 0;;) {
    const size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return base::MakeError("JWT did not have 3 sections");
  // JSON Web Tokens use the URL alphabet without padding, so a "+" or "=" in this part is an
  // error.
  auto claims_json = base::DecodeBase64(parts[1], base::Base64Alphabet::URL, /*padded=*/false);
  if (!claims_json) return base::MakeError("Could not decode the JWT claims, error: " + claims_json.error().message);
  auto claims = records::Unmarshal<records::TokenClaims>(*claims_json);
  if (!claims) return base::MakeError("Could not unmarshal the JWT claims. error: " + claims.error().message);
  // Success does not mean there is an identifier: claims without one give an empty string.
  return claims->ID;
}

std::string expiryText(int64_t expiry, std::chrono::system_clock::time_point now) {
  // Without this case a token that has no expiry would be worded as one that expired in 1970.
  if (expiry <= 0) return "0";
  return RelativeTimeWords(expiry, now);
}

}  // namespace stowbay::commands
