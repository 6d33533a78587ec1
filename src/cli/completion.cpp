// The bash completion script of a command tree (first-generation style: one shell function per
// command listing its sub-commands, flags, required flags and valid arguments, driven by a
// small word-walking engine in the preamble).

#include <fmt/core.h>

#include <algorithm>

#include "cli/command.h"
#include "cli/text.h"

namespace velka::cli {

namespace {

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string preamble(const std::string& name) {
  std::string text = R"BASH(
__{N}_debug()
{
    if [[ -n ${BASH_COMP_DEBUG_FILE:-} ]]; then
        echo "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

# Homebrew on Macs have version 1.3 of bash-completion which doesn't include
# _init_completion. This is a very minimal version of that function.
__{N}_init_completion()
{
    COMPREPLY=()
    _get_comp_words_by_ref "$@" cur prev words cword
}

__{N}_index_of_word()
{
    local w word=$1
    shift
    index=0
    for w in "$@"; do
        [[ $w = "$word" ]] && return
        index=$((index+1))
    done
    index=-1
}

__{N}_contains_word()
{
    local w word=$1; shift
    for w in "$@"; do
        [[ $w = "$word" ]] && return
    done
    return 1
}

__{N}_handle_reply()
{
    __{N}_debug "${FUNCNAME[0]}"
    local comp
    case $cur in
        -*)
            if [[ $(type -t compopt) = "builtin" ]]; then
                compopt -o nospace
            fi
            local allflags
            if [ ${#must_have_one_flag[@]} -ne 0 ]; then
                allflags=("${must_have_one_flag[@]}")
            else
                allflags=("${flags[*]} ${two_word_flags[*]}")
            fi
            while IFS='' read -r comp; do
                COMPREPLY+=("$comp")
            done < <(compgen -W "${allflags[*]}" -- "$cur")
            if [[ $(type -t compopt) = "builtin" ]]; then
                [[ "${COMPREPLY[0]}" == *= ]] || compopt +o nospace
            fi

            # complete after --flag=abc
            if [[ $cur == *=* ]]; then
                if [[ $(type -t compopt) = "builtin" ]]; then
                    compopt +o nospace
                fi

                local index flag
                flag="${cur%%=*}"
                __{N}_index_of_word "${flag}" "${flags_with_completion[@]}"
                COMPREPLY=()
                if [[ ${index} -ge 0 ]]; then
                    PREFIX=""
                    cur="${cur#*=}"
                    ${flags_completion[${index}]}
                    if [ -n "${ZSH_VERSION:-}" ]; then
                        # zsh completion needs --flag= prefix
                        eval "COMPREPLY=( \"\${COMPREPLY[@]/#/${flag}=}\" )"
                    fi
                fi
            fi

            if [[ -z "${flag_parsing_disabled}" ]]; then
                # If flag parsing is enabled, we have completed the flags and can return.
                return 0;
            fi
            ;;
    esac

    # check if we are handling a flag with special work handling
    local index
    __{N}_index_of_word "${prev}" "${flags_with_completion[@]}"
    if [[ ${index} -ge 0 ]]; then
        ${flags_completion[${index}]}
        return
    fi

    # we are parsing a flag value, so don't do anything
    if [[ ${cur} != "${words[cword]}" ]]; then
        return
    fi

    local completions
    completions=("${commands[@]}")
    if [[ ${#must_have_one_noun[@]} -ne 0 ]]; then
        completions+=("${must_have_one_noun[@]}")
    elif [[ -n "${has_completion_function}" ]]; then
        # the program itself knows the words of this argument
        __{N}_handle_program_completion
    fi
    if [[ ${#must_have_one_flag[@]} -ne 0 ]]; then
        completions+=("${must_have_one_flag[@]}")
    fi
    while IFS='' read -r comp; do
        COMPREPLY+=("$comp")
    done < <(compgen -W "${completions[*]}" -- "$cur")

    if [[ ${#COMPREPLY[@]} -eq 0 && ${#noun_aliases[@]} -gt 0 && ${#must_have_one_noun[@]} -ne 0 ]]; then
        while IFS='' read -r comp; do
            COMPREPLY+=("$comp")
        done < <(compgen -W "${noun_aliases[*]}" -- "$cur")
    fi

    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then
        if declare -F __{N}_custom_func >/dev/null; then
            # try command name qualified custom func
            __{N}_custom_func
        else
            # otherwise fall back to unqualified for compatibility
            declare -F __custom_func >/dev/null && __custom_func
        fi
    fi

    # available in bash-completion >= 2, not always present on macOS
    if declare -F __ltrim_colon_completions >/dev/null; then
        __ltrim_colon_completions "$cur"
    fi

    # If there is only 1 completion and it is a flag with an = it will be completed
    # but we don't want a space after the =
    if [[ "${#COMPREPLY[@]}" -eq "1" ]] && [[ $(type -t compopt) = "builtin" ]] && [[ "${COMPREPLY[0]}" == --*= ]]; then
       compopt -o nospace
    fi
}

# Asks the program for the candidates of the current word: it answers with one candidate a
# line and a last line ":N", N the directive (1 error, 4 no file names, 8 extensions, 16 folders).
__{N}_handle_program_completion()
{
    __{N}_debug "${FUNCNAME[0]}: cur is ${cur}, words[*] is ${words[*]}"
    local out directive comp
    local -a args
    args=("${words[@]:1:$((cword-1))}")
    out=$("${words[0]}" __completeNoDesc "${args[@]}" "${cur}" 2>/dev/null)
    directive=${out##*:}
    out=${out%:*}
    if [[ -z "${directive}" || "${directive}" == *[!0-9]* ]]; then
        directive=0
    fi
    __{N}_debug "${FUNCNAME[0]}: directive ${directive}, candidates ${out}"
    if [ $((directive & 1)) -ne 0 ]; then
        return
    fi
    if [ $((directive & 4)) -ne 0 ]; then
        if [[ $(type -t compopt) = "builtin" ]]; then
            compopt +o default
        fi
    fi
    if [ $((directive & 8)) -ne 0 ]; then
        local ext
        ext=$(echo ${out} | tr ' ' '|')
        _filedir "@(${ext})"
    elif [ $((directive & 16)) -ne 0 ]; then
        _filedir -d
    else
        while IFS='' read -r comp; do
            [[ -n "$comp" ]] && COMPREPLY+=("$comp")
        done < <(compgen -W "${out}" -- "$cur")
    fi
}

# The arguments should be in the form "ext1|ext2|extn"
__{N}_handle_filename_extension_flag()
{
    local ext="$1"
    _filedir "@(${ext})"
}

__{N}_handle_subdirs_in_dir_flag()
{
    local dir="$1"
    pushd "${dir}" >/dev/null 2>&1 && _filedir -d && popd >/dev/null 2>&1 || return
}

__{N}_handle_flag()
{
    __{N}_debug "${FUNCNAME[0]}: c is $c words[c] is ${words[c]}"

    # if a command required a flag, and we found it, unset must_have_one_flag()
    local flagname=${words[c]}
    local flagvalue=""
    # if the word contained an =
    if [[ ${words[c]} == *"="* ]]; then
        flagvalue=${flagname#*=} # take in as flagvalue after the =
        flagname=${flagname%%=*} # strip everything after the =
        flagname="${flagname}=" # but put the = back
    fi
    __{N}_debug "${FUNCNAME[0]}: looking for ${flagname}"
    if __{N}_contains_word "${flagname}" "${must_have_one_flag[@]}"; then
        must_have_one_flag=()
    fi

    # if you set a flag which only applies to this command, don't show subcommands
    if __{N}_contains_word "${flagname}" "${local_nonpersistent_flags[@]}"; then
      commands=()
    fi

    # keep flag value with flagname as flaghash
    # flaghash variable is an associative array which is only supported in bash > 3.
    if [[ -z "${BASH_VERSION:-}" || "${BASH_VERSINFO[0]:-}" -gt 3 ]]; then
        if [ -n "${flagvalue}" ] ; then
            flaghash[${flagname}]=${flagvalue}
        elif [ -n "${words[ $((c+1)) ]}" ] ; then
            flaghash[${flagname}]=${words[ $((c+1)) ]}
        else
            flaghash[${flagname}]="true" # pad "true" for bool flag
        fi
    fi

    # skip the argument to a two word flag
    if [[ ${words[c]} != *"="* ]] && __{N}_contains_word "${words[c]}" "${two_word_flags[@]}"; then
        __{N}_debug "${FUNCNAME[0]}: found a flag ${words[c]}, skip the next argument"
        c=$((c+1))
        # if we are looking for a flags value, don't show commands
        if [[ $c -eq $cword ]]; then
            commands=()
        fi
    fi

    c=$((c+1))

}

__{N}_handle_noun()
{
    __{N}_debug "${FUNCNAME[0]}: c is $c words[c] is ${words[c]}"

    if __{N}_contains_word "${words[c]}" "${must_have_one_noun[@]}"; then
        must_have_one_noun=()
    elif __{N}_contains_word "${words[c]}" "${noun_aliases[@]}"; then
        must_have_one_noun=()
    fi

    nouns+=("${words[c]}")
    c=$((c+1))
}

__{N}_handle_command()
{
    __{N}_debug "${FUNCNAME[0]}: c is $c words[c] is ${words[c]}"

    local next_command
    if [[ -n ${last_command} ]]; then
        next_command="_${last_command}_${words[c]//:/__}"
    else
        if [[ $c -eq 0 ]]; then
            next_command="_{N}_root_command"
        else
            next_command="_${words[c]//:/__}"
        fi
    fi
    c=$((c+1))
    __{N}_debug "${FUNCNAME[0]}: looking for ${next_command}"
    declare -F "$next_command" >/dev/null && $next_command
}

__{N}_handle_word()
{
    if [[ $c -ge $cword ]]; then
        __{N}_handle_reply
        return
    fi
    __{N}_debug "${FUNCNAME[0]}: c is $c words[c] is ${words[c]}"
    if [[ "${words[c]}" == -* ]]; then
        __{N}_handle_flag
    elif __{N}_contains_word "${words[c]}" "${commands[@]}"; then
        __{N}_handle_command
    elif [[ $c -eq 0 ]]; then
        __{N}_handle_command
    elif __{N}_contains_word "${words[c]}" "${command_aliases[@]}"; then
        # aliashash variable is an associative array which is only supported in bash > 3.
        if [[ -z "${BASH_VERSION:-}" || "${BASH_VERSINFO[0]:-}" -gt 3 ]]; then
            words[c]=${aliashash[${words[c]}]}
            __{N}_handle_command
        else
            __{N}_handle_noun
        fi
    else
        __{N}_handle_noun
    fi
    __{N}_handle_word
}

)BASH";
  std::string head = fmt::format("# bash completion for {:<36} -*- shell-script -*-\n", name);
  return head + replaceAll(text, "{N}", name);
}

std::string postscript(std::string name) {
  name = replaceAll(name, ":", "__");
  std::string text = R"BASH(__start_{N}()
{
    local cur prev words cword split
    declare -A flaghash 2>/dev/null || :
    declare -A aliashash 2>/dev/null || :
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -s || return
    else
        __{N}_init_completion -n "=" || return
    fi

    local c=0
    local flag_parsing_disabled=
    local flags=()
    local two_word_flags=()
    local local_nonpersistent_flags=()
    local flags_with_completion=()
    local flags_completion=()
    local commands=("{N}")
    local command_aliases=()
    local must_have_one_flag=()
    local must_have_one_noun=()
    local has_completion_function=""
    local last_command=""
    local nouns=()
    local noun_aliases=()

    __{N}_handle_word
}

if [[ $(type -t compopt) = "builtin" ]]; then
    complete -o default -F __start_{N} {N}
else
    complete -o default -o nospace -F __start_{N} {N}
fi

# ex: ts=4 sw=4 et filetype=sh
)BASH";
  return replaceAll(text, "{N}", name);
}

bool completable(const Flag& f) { return !f.hidden; }

// Completion hints of a flag: its own marks, else what its value type implies.
void writeFlagHandler(std::string& buf, const std::string& flagName, const Flag& f, const std::string& rootName) {
  auto filename = f.annotations.find(kFilenameAnnotation);
  auto dirname = f.annotations.find(kDirnameAnnotation);
  std::string type = f.value->type();
  if (filename != f.annotations.end() || (dirname == f.annotations.end() && (type == "File" || type == "FileSlice"))) {
    buf += fmt::format("    flags_with_completion+=({})\n", goQuote(flagName));
    std::string ext = "_filedir";
    if (filename != f.annotations.end() && !filename->second.empty()) {
      ext = "__" + rootName + "_handle_filename_extension_flag ";
      for (std::size_t i = 0; i < filename->second.size(); ++i) ext += (i ? "|" : "") + filename->second[i];
    }
    buf += fmt::format("    flags_completion+=({})\n", goQuote(ext));
  }
  if (dirname != f.annotations.end() || (filename == f.annotations.end() && type == "Dir")) {
    buf += fmt::format("    flags_with_completion+=({})\n", goQuote(flagName));
    std::string ext = "_filedir -d";
    if (dirname != f.annotations.end() && dirname->second.size() == 1) {
      ext = "__" + rootName + "_handle_subdirs_in_dir_flag " + dirname->second[0];
    }
    buf += fmt::format("    flags_completion+=({})\n", goQuote(ext));
  }
}

void writeFlag(std::string& buf, const Flag& f, const std::string& rootName) {
  bool twoWord = f.noOptDefVal.empty();
  buf += "    flags+=(\"--" + f.name + (twoWord ? "=" : "") + "\")\n";
  if (twoWord) buf += "    two_word_flags+=(\"--" + f.name + "\")\n";
  writeFlagHandler(buf, "--" + f.name, f, rootName);
  if (!f.shorthand.empty()) {
    buf += std::string("    ") + (twoWord ? "two_word_" : "") + "flags+=(\"-" + f.shorthand + "\")\n";
    writeFlagHandler(buf, "-" + f.shorthand, f, rootName);
  }
}

void writeCmdAliases(std::string& buf, const ParserCommand& c) {
  if (c.aliases().empty()) return;
  auto aliases = c.aliases();
  std::sort(aliases.begin(), aliases.end());
  buf += "    if [[ -z \"${BASH_VERSION:-}\" || \"${BASH_VERSINFO[0]:-}\" -gt 3 ]]; then\n";
  for (const auto& a : aliases) {
    buf += fmt::format("        command_aliases+=({})\n", goQuote(a));
    buf += fmt::format("        aliashash[{}]={}\n", goQuote(a), goQuote(c.name()));
  }
  buf += "    fi\n";
}

bool listed(ParserCommand&, ParserCommand& child) {
  return child.isAvailable() || child.name() == "help";
}

void gen(std::string& buf, ParserCommand& cmd, const std::string& rootName) {
  for (ParserCommand* c : cmd.commands()) {
    if (listed(cmd, *c)) gen(buf, *c, rootName);
  }
  cmd.addHelpFlag();
  std::string commandName = replaceAll(replaceAll(cmd.commandPath(), " ", "_"), ":", "__");
  if (cmd.parent() == nullptr) buf += "_" + commandName + "_root_command()\n{\n";
  else buf += "_" + commandName + "()\n{\n";
  buf += fmt::format("    last_command={}\n", goQuote(commandName));
  buf += "\n    command_aliases=()\n\n";

  buf += "    commands=()\n";
  for (ParserCommand* c : cmd.commands()) {
    if (!listed(cmd, *c)) continue;
    buf += fmt::format("    commands+=({})\n", goQuote(c->name()));
    writeCmdAliases(buf, *c);
  }
  buf += "\n";

  buf += "    flags=()\n    two_word_flags=()\n    local_nonpersistent_flags=()\n    flags_with_completion=()\n"
         "    flags_completion=()\n\n";
  FlagSet local = cmd.localFlags();
  FlagSet own = cmd.persistentFlags();
  for (const auto& f : local.sorted()) {
    if (!completable(*f)) continue;
    writeFlag(buf, *f, rootName);
    if (own.lookup(f->name) == nullptr) {
      // Flags that belong to this command alone stop sub-command completion once given.
      buf += "    local_nonpersistent_flags+=(\"--" + f->name + "\")\n";
      if (f->noOptDefVal.empty()) buf += "    local_nonpersistent_flags+=(\"--" + f->name + "=\")\n";
      if (!f->shorthand.empty()) buf += "    local_nonpersistent_flags+=(\"-" + f->shorthand + "\")\n";
    }
  }
  for (const auto& f : cmd.inheritedFlags().sorted()) {
    if (completable(*f)) writeFlag(buf, *f, rootName);
  }
  buf += "\n";

  buf += "    must_have_one_flag=()\n";
  for (const auto& f : local.sorted()) {
    if (!completable(*f)) continue;
    auto it = f->annotations.find(kRequiredAnnotation);
    if (it == f->annotations.end()) continue;
    buf += "    must_have_one_flag+=(\"--" + f->name + (f->value->type() != "bool" ? "=" : "") + "\")\n";
    if (!f->shorthand.empty()) buf += "    must_have_one_flag+=(\"-" + f->shorthand + "\")\n";
  }
  buf += "    must_have_one_noun=()\n";
  auto nouns = cmd.validArgs();
  std::sort(nouns.begin(), nouns.end());
  for (const auto& v : nouns) buf += fmt::format("    must_have_one_noun+=({})\n", goQuote(v.substr(0, v.find('\t'))));
  buf += "    noun_aliases=()\n";
  // Arguments the program completes itself (a completion function): asked at each tab.
  buf += cmd.validArgsFunction() ? "    has_completion_function=1\n" : "    has_completion_function=\n";
  buf += "}\n\n";
}

}  // namespace

std::string ParserCommand::bashCompletion() {
  std::string name = this->name();
  std::string buf = preamble(name);
  gen(buf, *this, name);
  buf += postscript(name);
  return buf;
}

}  // namespace velka::cli
