#include "message/catalogue.h"

#include <cctype>

#include "base/io.h"
#include "base/log.h"
#include "message/kinds.h"
#include "velka/build_settings.h"

namespace velka::message {
namespace {

using namespace std::string_literals;

std::string field(const Error& e, std::string_view name) { return e.str(name); }

std::string generic(const Error& e) { return "\n" + e.text() + "\n"; }

std::string webTimeout(const Error& e) {
  return "\nIt looks like the server did not respond for " + field(e, fields::kTimeout) +
         " seconds.\n\nYou can try to increase the request timeout with --timeout flag.\n";
}

std::string containerProcess(const Error&) { return "\nWhoops, looks like things did not work as we planned.\n"; }

std::string connectionFailed(const Error&) {
  return "\nWhoops, looks like you don't have Docker installed.\n"
         "Go to this page for installation instructions:\n\n  "s +
         build::kDockerInstallUrl + "\n";
}

std::string objectNotFound(const Error& e) {
  return "\n" + e.text() +
         "\n\nVelka Tools cannot find required resources to perform the requested operation.\n"
         "This might happen if you are running Velka Tools in offline mode.\n"
         "Have you run 'velka backup' and 'velka restore'?\n";
}

std::string permissionDenied(const Error& e) {
  if (!e.text().ends_with("connect: permission denied")) return "\n";
  return "You don't have enough permissions to communicate with Docker daemon.\n\n"
         "Checkout this troubleshooting section for possible workaround:\n"s +
         build::kGuidesUrl + "/troubleshooting.html#docker-non-root\n";
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string invalidMethod(const Error& e) {
  return "\nYou were trying to use " + field(e, fields::kMethod) +
         " as the HTTP method, which is not supported.\n\nThe accepted methods are: " +
         join(e.strings(fields::kValidMethods), ", ") + ".\n";
}

std::string dns(const Error& e) {
  const std::string err = field(e, fields::kErr);
  const std::string name = field(e, fields::kName);
  if (err == "no such host") return "\nLooks like the site, " + name + ", doesn't exist.\nPlease check you typed it correctly.\n";
  if (err == "server misbehaving") return "\nThe server for the site, " + name + ", is misbehaving.\nPlease try again later.\n";
  if (err.ends_with("read: connection refused"))
    return "\nCan't resolve " + name +
           ".\nCheck your internet connection settings or set up an appropriate HTTP_PROXY\nenvironment variable.\n";
  if (err.ends_with("connect: cannot assign requested address"))
    return "\nCan't resolve " + name + ".\nCheck your internet connection settings.\n";
  return generic(e);
}

std::string url(const Error& e) {
  std::string out = "\n" + field(e, fields::kOp) + " " + field(e, fields::kURL);
  const Error* cause = e.unwrap();
  if (cause != nullptr && cause->is(kinds::kDNS)) return out + dns(*cause);
  if (e.text().ends_with("(Client.Timeout exceeded while awaiting headers)"))
    return out + "\nThe server did not respond in 15 seconds.\nIf you try again it may respond sooner.\n";
  if (e.text().ends_with("stopped after 10 redirects")) return out + "\nToo many redirects.\n";
  // Without a cause the error's own text is the best there is.
  return out + generic(cause != nullptr ? *cause : e);
}

std::string guidance(std::string_view what, std::string_view key, std::string_view flag, std::string_view env) {
  return "You can specify your Velka Corvane "s + std::string(what) +
         " using one of the following methods:\n\n"
         "\t- executing `velka login`\n"
         "\t- executing `velka config set " +
         std::string(key) + "`\n\t- with `" + std::string(flag) + "` flag\n\t- setting `" + std::string(env) +
         "` environment variable\n";
}

std::string notInteractive(const Error& e) {
  const std::string property = field(e, fields::kProperty);
  std::string out = "\nLooks like you're trying to pipe some data to Velka Tools,\n"
                    "but Velka Tools itself is trying to prompt you to enter \"" +
                    property + "\".\n\n";
  if (property == "velka.url" || property == "Velka Workspace" || property == "Velka Workspace URL")
    out += guidance("Workspace URL", "velka.url", "--velka-url", "VELKA_URL");
  else if (property == "velka.email" || property == "Velka E-mail" || property == "Velka E-Mail")
    out += guidance("login email", "velka.email", "--velka-email", "VELKA_EMAIL");
  else if (property == "velka.password" || property == "Velka Password")
    out += guidance("password", "velka.password", "--velka-password", "VELKA_PASSWORD");
  return out;
}

std::string apiError(const Error& e) {
  if (e.integer(fields::kStatusCode) == 401) return "\nLogin or password you specified is invalid.\nPlease correct and try again.\n";
  return generic(e);
}

std::string analysisNotEnabled(const Error& e) {
  return "\nDatabase Analysis is not enabled for your workspace.\n\nTo enable it, go to this page:\n\n\thttps://" +
         field(e, fields::kAPIHost) + "/preferences\n";
}

std::string unmarshalType(const Error& e) {
  return "\nError unmarshalling JSON, cannot parse field \"" + field(e, fields::kField) + "\" from type \"" +
         field(e, fields::kValue) + "\" into type \"" + field(e, fields::kType) + "\" \n";
}

std::string login(const Error& e) {
  return "\n" + field(e, fields::kMessage) +
         "\n\nSome information might be wrong, please provide login details in the form of:\n"
         "  Velka Workspace URL = \"" +
         build::kExampleHost + "\"\n  Velka E-Mail = \"" + build::kExampleEmail +
         "\"\n  Velka Password = \"*********\"\n";
}

std::string analyze(const Error& e) {
  std::string out = "\nStatic code analysis failed for paths: \n\n";
  for (const auto& p : e.strings(fields::kPaths)) out += "\t" + p + "\n";
  return out + "\nReason: " + field(e, fields::kReason) + "\n";
}

std::string processing(const Error& e) {
  return "\nLog analysis failed during processing of the requested files.\nReason: " + field(e, fields::kReason) +
         "\n";
}

std::string list(const Error& e) {
  std::string out;
  for (const Error& item : e.errors()) {
    if (item.is(kinds::kErrorResponse)) {
      out += apiError(item);
    } else if (item.is(kinds::kAnalyzeWebTimeout)) {
      out += webTimeout(item);
    } else if (item.is(kinds::kPath)) {
      const Error* cause = item.unwrap();
      out += "\n" + field(item, fields::kPath) + ": " + (cause ? cause->text() : item.text()) + "\n";
    } else if (const Error* inner = item.unwrap(); inner != nullptr && inner->is(kinds::kDNS)) {
      out += dns(*inner);
    } else if (inner != nullptr && inner->is(kinds::kURL)) {
      out += url(*inner);
    } else {
      out += generic(item);
    }
  }
  return out;
}

using Renderer = std::string (*)(const Error&);

struct Entry {
  std::string_view kind;
  Renderer render;
};

constexpr Entry kTemplates[] = {
    {kinds::kAnalyzeWebTimeout, webTimeout},
    {kinds::kContainerProcess, containerProcess},
    {kinds::kConnectionFailed, connectionFailed},
    {kinds::kObjectNotFound, objectNotFound},
    {kinds::kPermissionDenied, permissionDenied},
    {kinds::kInvalidHTTPMethod, invalidMethod},
    {kinds::kList, list},
    {kinds::kDNS, dns},
    {kinds::kURL, url},
    {kinds::kNotInteractive, notInteractive},
    {kinds::kErrorResponse, apiError},
    {kinds::kAnalysisNotEnabled, analysisNotEnabled},
    {kinds::kUnmarshalType, unmarshalType},
    {kinds::kLogin, login},
    {kinds::kAnalyze, analyze},
    {kinds::kProcessing, processing},
};

Renderer choose(const Error& error) {
  log::global().debugf("Error type is {}", error.kind());
  for (const auto& entry : kTemplates) {
    if (error.is(entry.kind)) return entry.render;
  }
  log::global().debugf("No custom message for error type {}", error.kind());
  return generic;
}

std::string trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string syncSuccess(std::string_view what, std::size_t entries) {
  return std::string(what) + " Sync Successful!\n" + std::to_string(entries) + " entries were created/updated.\n";
}

}  // namespace

std::string header() { return "\nOh, looks like something is wrong!\n"; }

std::string footer(const FrameData& data) {
  return "\nFind more help at "s + build::kGuidesUrl + "/" + data.guideURL +
         "\nIf you are having troubles, you can reach us at " + build::kSupportEmail +
         "\nand send us the log file located at " + data.logFile + "\n";
}

std::string renderError(const Error& error) { return choose(error)(error); }

Status executeForError(io::Output& out, const Error* error, const FrameData& data) {
  if (error == nullptr) return {};
  Renderer render = choose(*error);
  for (const std::string& part : {header(), render(*error), footer(data)}) {
    if (!out.write(part)) return fail("failed to write error message");
  }
  return {};
}

std::string getForErrorOnly(const Error& error) { return trim(renderError(error)); }

std::string invalidProperty(std::string_view key, const std::vector<std::string>& validKeys) {
  std::string out = "Invalid property: " + std::string(key) + "\nValid properties:\n";
  for (const auto& k : validKeys) out += "- " + k + "\n";
  return out;
}

std::string setUsage() {
  return "\nYou must provide a configuration name to set and the corresponding value.\n"
         "To see which configuration items you can set try the 'list' subcommand:\n"
         "  velka config list\n"
         "Some common ones are:\n"
         "- velka.email\n"
         "- velka.password\n"
         "- velka.url\n";
}

std::string getValueUsage() {
  return "\nYou must provide the name of the configuration item to show.\n"
         "To see which configuration items there are try the 'list' subcommand:\n"
         "  velka config list\n"
         "Some common ones are:\n"
         "- velka.email\n"
         "- velka.password\n"
         "- velka.url\n";
}

std::string serverSyncSuccess(std::size_t entries) { return syncSuccess("Server", entries); }
std::string databaseSyncSuccess(std::size_t entries) { return syncSuccess("Database", entries); }
std::string applicationSyncSuccess(std::size_t entries) { return syncSuccess("Application", entries); }

std::string nmapSyncSuccess(std::string_view host) {
  return "Nmap Sync Successful!\n\nHead out to https://" + htmlEscape(host) +
         "/host-discovery to continue the process.\n";
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      case '\0': out += "\xef\xbf\xbd"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace velka::message
