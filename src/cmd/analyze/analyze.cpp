#include "cmd/analyze/analyze.h"

#include "cmd/analyze/code/code.h"
#include "cmd/analyze/db/db.h"
#include "cmd/analyze/logs/logs.h"
#include "cmd/analyze/web/web.h"

namespace velka::cmd {

namespace {

std::string guide(const char* page) { return "Relevant guide: " + cli::guidesSite() + "/" + page; }

}  // namespace

cli::Command newAnalyzeCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "analyze [TYPE]";
  params.aliases = {"analyse"};
  params.shortText =
      "Analyze your live web applications, source code, database configurations, or HTTP web server access logs";
  params.longText = "You can use the analyze command to look at four different\n"
                    "aspects of your applications:\n"
                    "\n"
                    "Analyze the technologies used by your web applications,\n"
                    "by providing a URL:\n"
                    "\n"
                    "\tvelka analyze web https://www.example.com\n"
                    "\n" +
                    guide("analyze.html") +
                    "\n\n\n"
                    "Analyze your applications source code for migration difficulty:\n"
                    "\n"
                    "\tvelka analyze code /path/to/code --app-id 1\n"
                    "\n" +
                    guide("analyze-source-code.html") +
                    "\n\n\n"
                    "Analyze your database for migration difficulty:\n"
                    "\n"
                    "\tvelka analyze db db_config.yml\n"
                    "\n" +
                    guide("analyze-database.html") +
                    "\n\n\n"
                    "Analyze your HTTP web server access log files for additional insight:\n"
                    "\n"
                    "\tvelka analyze logs /file-1.log /file-2.log\n"
                    "\n" +
                    guide("analyze-logs.html");
  // Children in the order code, db, web, logs; db is added by its own folder.
  params.children.push_back(newAnalyzeCodeCmd(syncer));
  params.children.push_back(newAnalyzeDbCmd(syncer));
  params.children.push_back(newAnalyzeWebCmd(syncer));
  params.children.push_back(newAnalyzeLogsCmd(syncer));
  return cli::newGroupCommand(std::move(params));
}

}  // namespace velka::cmd
