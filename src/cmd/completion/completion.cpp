#include "cmd/completion/completion.h"

#include "base/io.h"
#include "cli/text.h"

namespace velka::cmd {

namespace {

// Loads the bash script in zsh: bashcompinit plus replacements for the bash-only pieces,
// applied by sed to the script while it is sourced.
constexpr std::string_view kZshPreamble = R"ZSH(#compdef velka

__velka_bash_source() {
	alias shopt=':'
	alias _expand=_bash_expand
	alias _complete=_bash_comp
	emulate -L sh
	setopt kshglob noshglob braceexpand

	source "$@"
}

__velka_type() {
	# -t is not supported by zsh
	if [ "$1" == "-t" ]; then
		shift

		# fake Bash 4 to disable "complete -o nospace". Instead
		# "compopt +-o nospace" is used in the code to toggle trailing
		# spaces. We don't support that, but leave trailing spaces on
		# all the time
		if [ "$1" = "__velka_compopt" ]; then
			echo builtin
			return 0
		fi
	fi
	type "$@"
}

__velka_compgen() {
	local completions w
	completions=( $(compgen "$@") ) || return $?

	# filter by given word as prefix
	while [[ "$1" = -* && "$1" != -- ]]; do
		shift
		shift
	done
	if [[ "$1" == -- ]]; then
		shift
	fi
	for w in "${completions[@]}"; do
		if [[ "${w}" = "$1"* ]]; then
			echo "${w}"
		fi
	done
}

__velka_compopt() {
	true # don't do anything. Not supported by bashcompinit in zsh
}

__velka_ltrim_colon_completions()
{
	if [[ "$1" == *:* && "$COMP_WORDBREAKS" == *:* ]]; then
		# Remove colon-word prefix from COMPREPLY items
		local colon_word=${1%${1##*:}}
		local i=${#COMPREPLY[*]}
		while [[ $((--i)) -ge 0 ]]; do
			COMPREPLY[$i]=${COMPREPLY[$i]#"$colon_word"}
		done
	fi
}

__velka_get_comp_words_by_ref() {
	cur="${COMP_WORDS[COMP_CWORD]}"
	prev="${COMP_WORDS[${COMP_CWORD}-1]}"
	words=("${COMP_WORDS[@]}")
	cword=("${COMP_CWORD[@]}")
}

__velka_filedir() {
	local RET OLD_IFS w qw

	if [[ "$1" = \~* ]]; then
		# somehow does not work. Maybe, zsh does not call this at all
		eval echo "$1"
		return 0
	fi

	OLD_IFS="$IFS"
	IFS=$'\n'
	if [ "$1" = "-d" ]; then
		shift
		RET=( $(compgen -d) )
	else
		RET=( $(compgen -f) )
	fi
	IFS="$OLD_IFS"

	for w in ${RET[@]}; do
		if [[ ! "${w}" = "${cur}"* ]]; then
			continue
		fi
		if eval "[[ \"\${w}\" = *.$1 || -d \"\${w}\" ]]"; then
			qw="$(__velka_quote "${w}")"
			if [ -d "${w}" ]; then
				COMPREPLY+=("${qw}/")
			else
				COMPREPLY+=("${qw}")
			fi
		fi
	done
}

__velka_quote() {
	if [[ $1 == \'* || $1 == \"* ]]; then
		# Leave out first character
		printf %q "${1:1}"
	else
		printf %q "$1"
	fi
}

autoload -U +X bashcompinit && bashcompinit

# use word boundary patterns for BSD or GNU sed
LWORD='[[:<:]]'
RWORD='[[:>:]]'
if sed --help 2>&1 | grep -q GNU; then
	LWORD='\<'
	RWORD='\>'
fi

__velka_convert_bash_to_zsh() {
	sed \
	-e 's/declare -F/whence -w/' \
	-e 's/_get_comp_words_by_ref "\$@"/_get_comp_words_by_ref "\$*"/' \
	-e 's/local \([a-zA-Z0-9_]*\)=/local \1; \1=/' \
	-e 's/flags+=("\(--.*\)=")/flags+=("\1"); two_word_flags+=("\1")/' \
	-e 's/must_have_one_flag+=("\(--.*\)=")/must_have_one_flag+=("\1")/' \
	-e "s/${LWORD}_filedir${RWORD}/__velka_filedir/g" \
	-e "s/${LWORD}_get_comp_words_by_ref${RWORD}/__velka_get_comp_words_by_ref/g" \
	-e "s/${LWORD}__ltrim_colon_completions${RWORD}/__velka_ltrim_colon_completions/g" \
	-e "s/${LWORD}compgen${RWORD}/__velka_compgen/g" \
	-e "s/${LWORD}compopt${RWORD}/__velka_compopt/g" \
	-e "s/${LWORD}declare${RWORD}/builtin declare/g" \
	-e "s/\\\$(type${RWORD}/\$(__velka_type/g" \
	<<'BASH_COMPLETION_EOF'
)ZSH";

constexpr std::string_view kZshEpilogue =
    "\nBASH_COMPLETION_EOF\n"
    "}\n"
    " __velka_bash_source <(__velka_convert_bash_to_zsh)\n"
    "_complete velka 2>/dev/null";

// fish asks the program itself for the candidates of every word (the hidden __complete request
// of the command framework) and offers files only where the program allows them.
constexpr std::string_view kFishScript = R"FISH(# fish completion for velka

# The program's answer for the command line being completed: candidates, then ":directive".
function __velka_request
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    set -e words[1]
    $program __complete $words $current 2>/dev/null
end

function __velka_complete
    set -l out (__velka_request)
    test (count $out) -gt 0; or return
    set -l directive (string replace -r '^:' '' -- $out[-1])
    string match -qr '^[0-9]+$' -- $directive; or set directive 0
    set -e out[-1]
    # 1: the program could not complete; nothing is offered.
    test (math "bitand($directive, 1)") -eq 0; or return
    set -l current (commandline -ct)
    if test (math "bitand($directive, 8)") -ne 0
        # The candidates are the file extensions to keep (folders stay, to walk into).
        set -l pattern '^[^	]*(/|\.('(string join '|' -- $out)'))(	.*)?$'
        __fish_complete_path $current | string match -r -- $pattern
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        __fish_complete_directories $current
        return
    end
    printf '%s
' $out
    # 4: no file names; otherwise files are offered when the program has nothing to say.
    if test (count $out) -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path $current
    end
end

complete -c velka -e
complete -c velka -f -a '(__velka_complete)'
)FISH";

class CompletionCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;

  Status run(cli::Command& cmd, const cli::Args& args) override {
    cli::ParserCommand& root = cmd.root();
    auto out = streams().writer;
    if (args.empty() || args[0] == "bash") {
      out->write(root.bashCompletion());
      return {};
    }
    if (args[0] == "zsh") {
      out->write(zshCompletion(root));
      return {};
    }
    if (args[0] == "fish") {
      out->write(kFishScript);
      return {};
    }
    return fail(cli::goQuote(args[0]) + " is not a supported shell");
  }
};

}  // namespace

std::string zshCompletion(cli::ParserCommand& root) {
  std::string bash = root.bashCompletion();
  std::string out(kZshPreamble);
  out += "\n";
  out += bash;
  out += kZshEpilogue;
  out += "\n";
  return out;
}

cli::Command newCompletionCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "completion [SHELL]";
  params.shortText = "Output shell completion code for the specified shell (bash, zsh or fish)";
  params.longText =
      "Load the Velka Tools completion code for bash into the current shell:\n"
      "\n"
      "\tsource <(velka completion bash) \n"
      "\n"
      "Set the Velka Tools completion code for bash to autoload on startup in your ~/.bashrc:\n"
      "\n"
      "\tsource <(velka completion bash)\n"
      "\n"
      "Load the Velka Tools completion code for zsh into the current shell:\n"
      "\n"
      "\tsource <(velka completion zsh)\n"
      "\n"
      "Set the Velka Tools completion code for zsh to autoload on startup in your ~/.zshrc:\n"
      "\n"
      "\tsource <(velka completion zsh)\n"
      "\n"
      "Load the Velka Tools completion code for fish into the current shell:\n"
      "\n"
      "\tvelka completion fish | source\n"
      "\n"
      "Set the Velka Tools completion code for fish to autoload on startup:\n"
      "\n"
      "\tvelka completion fish > ~/.config/fish/completions/velka.fish\n"
      "\n"
      "\n"
      "Note: bash-completion is needed.";
  params.validArgs = {"bash", "zsh", "fish"};
  params.args = cli::MaximumNArgs(1);
  params.annotations.skipUpdates = true;
  params.annotations.skipStoreCheck = true;
  return cli::newCommand(std::make_shared<CompletionCmd>(syncer), std::move(params));
}

}  // namespace velka::cmd
