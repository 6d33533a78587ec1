#include "cmd/analyze/results_upload.h"

#include <fmt/format.h>

#include "api/client.h"
#include "api/records.h"
#include "api/services.h"
#include "base/console/spinner.h"
#include "base/console/step.h"

namespace velka::cmd {

Status uploadResults(console::Step& step, const ResultsUpload& upload) {
  if (upload.check) {
    auto go = upload.check();
    if (!go) return fail(go.error());
    if (!*go) return {};
  }
  if (!upload.sending.empty()) console::spinners::start(upload.sending);
  if (auto sent = upload.send(); !sent) return sent;
  if (upload.stopSpinner) console::spinners::stop();
  for (const auto& line : upload.done) step.status(line);
  return {};
}

Result<std::string> applicationDisplayName(const api::Client& client, std::uint64_t appID) {
  auto app = client.applications().get(appID);
  if (!app) return fail(app.error());
  if (app->name && !app->name->empty()) return *app->name;
  return fmt::format("app-{}", appID);
}

std::function<Result<bool>()> confirmApplication(console::Step& step, const api::Client& client,
                                                 std::uint64_t appID, std::string what, std::string file) {
  return [&step, &client, appID, what = std::move(what), file = std::move(file)]() -> Result<bool> {
    auto name = applicationDisplayName(client, appID);
    if (!name) return fail(name.error());
    step.statusf("\nYou are about to upload the {} for the application\n\n\t{}\n\nfrom the file\n\n\t{}\n\n", what,
                 *name, file);
    if (step.prompt().boolOrFallback("Is this the application data you want to upload?", true)) return true;
    step.statusf("\nOh, no problem! You can see all your applications here:\n\n\thttps://{}/applications\n\nand pick a "
                 "different one.\n",
                 client.host());
    return false;
  };
}

std::string applicationResultsLine(const api::Client& client, std::uint64_t appID) {
  return fmt::format("\nThe results are being uploaded and can be viewed here when ready:\n\n\thttps://{}/applications/{}\n",
                     client.host(), appID);
}

}  // namespace velka::cmd
