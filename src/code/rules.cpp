#include "code/rules.h"

#include "base/embed.h"

VELKA_EMBED(rule_detect_csharp_filesystem, VELKA_RULES_DIR "/detect_csharp_filesystem.yml")
VELKA_EMBED(rule_detect_csharp_subprocess, VELKA_RULES_DIR "/detect_csharp_subprocess.yml")
VELKA_EMBED(rule_detect_ips, VELKA_RULES_DIR "/detect_ips.yml")
VELKA_EMBED(rule_detect_java_filesystem, VELKA_RULES_DIR "/detect_java_filesystem.yml")
VELKA_EMBED(rule_detect_java_reading_files, VELKA_RULES_DIR "/detect_java_reading_files.yml")
VELKA_EMBED(rule_detect_java_subprocess, VELKA_RULES_DIR "/detect_java_subprocess.yml")
VELKA_EMBED(rule_detect_java_writing_files, VELKA_RULES_DIR "/detect_java_writing_files.yml")
VELKA_EMBED(rule_detect_javascript_filesytem, VELKA_RULES_DIR "/detect_javascript_filesytem.yml")
VELKA_EMBED(rule_detect_javascript_subprocess, VELKA_RULES_DIR "/detect_javascript_subprocess.yml")
VELKA_EMBED(rule_detect_listeners, VELKA_RULES_DIR "/detect_listeners.yml")
VELKA_EMBED(rule_detect_private_ips, VELKA_RULES_DIR "/detect_private_ips.yml")
VELKA_EMBED(rule_detect_python_filesystem, VELKA_RULES_DIR "/detect_python_filesystem.yml")
VELKA_EMBED(rule_detect_python_reading_files, VELKA_RULES_DIR "/detect_python_reading_files.yml")
VELKA_EMBED(rule_detect_python_subprocess, VELKA_RULES_DIR "/detect_python_subprocess.yml")
VELKA_EMBED(rule_detect_python_writing_files, VELKA_RULES_DIR "/detect_python_writing_files.yml")
VELKA_EMBED(rule_detect_ruby_filesystem, VELKA_RULES_DIR "/detect_ruby_filesystem.yml")
VELKA_EMBED(rule_detect_ruby_reading_files, VELKA_RULES_DIR "/detect_ruby_reading_files.yml")
VELKA_EMBED(rule_detect_ruby_subprocess, VELKA_RULES_DIR "/detect_ruby_subprocess.yml")
VELKA_EMBED(rule_detect_ruby_writing_files, VELKA_RULES_DIR "/detect_ruby_writing_files.yml")

namespace velka::code {

const std::vector<RuleFile>& builtinRules() {
  static const std::vector<RuleFile> rules = {
      {"detect_csharp_filesystem.yml", VELKA_EMBEDDED(rule_detect_csharp_filesystem)},
      {"detect_csharp_subprocess.yml", VELKA_EMBEDDED(rule_detect_csharp_subprocess)},
      {"detect_ips.yml", VELKA_EMBEDDED(rule_detect_ips)},
      {"detect_java_filesystem.yml", VELKA_EMBEDDED(rule_detect_java_filesystem)},
      {"detect_java_reading_files.yml", VELKA_EMBEDDED(rule_detect_java_reading_files)},
      {"detect_java_subprocess.yml", VELKA_EMBEDDED(rule_detect_java_subprocess)},
      {"detect_java_writing_files.yml", VELKA_EMBEDDED(rule_detect_java_writing_files)},
      {"detect_javascript_filesytem.yml", VELKA_EMBEDDED(rule_detect_javascript_filesytem)},
      {"detect_javascript_subprocess.yml", VELKA_EMBEDDED(rule_detect_javascript_subprocess)},
      {"detect_listeners.yml", VELKA_EMBEDDED(rule_detect_listeners)},
      {"detect_private_ips.yml", VELKA_EMBEDDED(rule_detect_private_ips)},
      {"detect_python_filesystem.yml", VELKA_EMBEDDED(rule_detect_python_filesystem)},
      {"detect_python_reading_files.yml", VELKA_EMBEDDED(rule_detect_python_reading_files)},
      {"detect_python_subprocess.yml", VELKA_EMBEDDED(rule_detect_python_subprocess)},
      {"detect_python_writing_files.yml", VELKA_EMBEDDED(rule_detect_python_writing_files)},
      {"detect_ruby_filesystem.yml", VELKA_EMBEDDED(rule_detect_ruby_filesystem)},
      {"detect_ruby_reading_files.yml", VELKA_EMBEDDED(rule_detect_ruby_reading_files)},
      {"detect_ruby_subprocess.yml", VELKA_EMBEDDED(rule_detect_ruby_subprocess)},
      {"detect_ruby_writing_files.yml", VELKA_EMBEDDED(rule_detect_ruby_writing_files)},
  };
  return rules;
}

}  // namespace velka::code
