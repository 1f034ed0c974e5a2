/*
 * Turns declared option records into a parser, a help table and a troff manual page, all built
 * from one list of options in one fixed order. table() gives that order, and lookup, scanning,
 * help text and the page all read it. scan() classifies each argument: long names match exactly or
 * by a unique prefix, and short names match letter by letter. parse() walks those tokens, writes
 * values into the bound holders, and stops at the first error or help request with an outcome for
 * the caller. Column padding counts UTF-8 code points, and page text goes through troff escaping.
 * All options must be added before scanning, because tokens and table entries point into the
 * options vector.
 */
#include "zuqprobe/option_parser.h"

#include <algorithm>
#include <utility>

#include "platform/path.h"
#include "platform/text.h"
#include "zuq/shown_text.h"

namespace zuqprobe {

namespace {

// The character at text[pos]: its code point and length. A byte that starts no valid UTF-8
// character counts as one character of its own, with the byte's value.
platform::Utf8Char charAt(std::string_view text, std::size_t pos) {
  platform::Utf8Char ch = platform::decodeUtf8(text, pos);
  // decodeUtf8 marks an invalid start with kNotUtf8. The raw byte value takes its place, so
  // callers such as cjkBreakable compare a plain number, while the decoded length is kept as
  // returned.
  if (ch.codePoint == platform::kNotUtf8) ch.codePoint = static_cast<unsigned char>(text[pos]);
  return ch;
}

// A value taken from the next argument must be there, not be empty and not look like an option.
bool usableValue(const std::vector<std::string>& args, std::size_t i) {
  // In "--name -a" the "-a" is refused, so --name reports a missing value instead of swallowing
  // what may be an option. A lone "-" is refused too.
  return i < args.size() && !args[i].empty() && args[i][0] != '-';
}

// Each part gets the prefix, with ", " between parts. The help table passes "-" because short
// names are stored without it, so {"v","x"} becomes "-v, -x".
std::string join(const std::vector<std::string>& parts, std::string_view prefix) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += prefix;
    out += p;
  }
  return out;
}

std::string padRight(std::string text, std::size_t width) {
  // Width is counted in code points, not bytes, so "中文" (six bytes) pads as two characters.
  const std::size_t w = utf8Width(text);
  if (w < width) text.append(width - w, ' ');
  return text;
}

// Text for a troff line: backslashes and hyphens escaped, a leading control character disarmed.
std::string troff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // In troff "\e" prints a backslash and "\-" a minus sign, so neither is taken as an escape or
    // a breakable hyphen.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      // A newline would start a new input line that troff could read as a request, so it becomes a
      // space.
      out += ' ';
    } else {
      out += c;
    }
  }
  // For example ".hidden" becomes "\&.hidden", which troff prints as text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// troff text with a break point (\:) after each CJK character, except before punctuation that
// closes a phrase, which must not begin a line.
std::string cjkBreakable(std::string_view text) {
  // Both full-width and ASCII closing marks are listed, and no break point goes in front of any of
  // them.
  constexpr std::u32string_view kClosing = U"，。、；：！？）」』,.;:!?)";
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::Utf8Char ch = charAt(text, pos);
    out.append(text, pos, ch.length);
    pos += ch.length;
    // Characters below 0x2E80 get no break point, and neither does the last character, since
    // nothing follows it. Example: "你好。" gets "\:" after 你 only, because 好 is followed by "。".
    if (ch.codePoint < 0x2E80 || pos >= text.size()) continue;
    if (kClosing.find(charAt(text, pos).codePoint) == std::u32string_view::npos) out += "\\:";
  }
  return out;
}

}  // namespace

std::size_t utf8Width(std::string_view text) {
  std::size_t n = 0;
  // Adds one per step of charAt, so "é😀" (six bytes) gives 2.
  for (std::size_t pos = 0; pos < text.size(); pos += charAt(text, pos).length) ++n;
  return n;
}

std::string programName(std::string_view programPath) {
  // The second element is the part after the directory: "/usr/local/bin/tool" gives "tool".
  return platform::splitPath(std::string(programPath)).second;
}

OptionParser::OptionParser() {
  // help_ is the only built-in option with a short name. The two listing options have long names
  // only and are left out of the help table and option list.
  help_.shortNames = {"h"};
  help_.longNames = {"--help"};
  help_.help = "Show usage message";
  help_.action = Option::Action::kHelp;
  listOptions_.longNames = {"--list-options"};
  listOptions_.help = "List the long option names";
  listOptions_.action = Option::Action::kListOptions;
  createManpage_.longNames = {"--create-manpage"};
  createManpage_.help = "Print this manual page";
  createManpage_.action = Option::Action::kCreateManpage;
}

void OptionParser::add(Option opt, std::vector<std::string> names) {
  // A name beginning "--" is kept whole, one beginning "-" loses that dash, and any other name is
  // dropped without notice.
  for (auto& name : names) {
    if (name.starts_with("--")) {
      opt.longNames.push_back(std::move(name));
    } else if (name.starts_with("-")) {
      opt.shortNames.push_back(name.substr(1));
    }
  }
  options_.push_back(std::move(opt));
}

void OptionParser::addText(std::vector<std::string> names, std::string help,
                           std::string defaultValue, std::string* holder) {
  *holder = defaultValue;
  Option opt;
  opt.help = std::move(help);
  opt.takesValue = true;
  opt.defaultValue = std::move(defaultValue);
  opt.text = holder;
  add(std::move(opt), std::move(names));
}

void OptionParser::addFlag(std::vector<std::string> names, std::string help, bool* holder) {
  *holder = false;
  Option opt;
  opt.help = std::move(help);
  opt.flag = holder;
  add(std::move(opt), std::move(names));
}

std::vector<const OptionParser::Option*> OptionParser::table(bool withHidden) const {
  std::vector<const Option*> out;
  // The pointers refer into options_ and the built-in members. Any later add may reallocate
  // options_ and leave them dangling.
  for (const auto& opt : options_) out.push_back(&opt);
  out.push_back(&help_);
  if (withHidden) {
    out.push_back(&listOptions_);
    out.push_back(&createManpage_);
  }
  return out;
}

const OptionParser::Option* OptionParser::findLong(std::string_view name) const {
  const Option* prefixMatch = nullptr;
  int prefixCount = 0;
  for (const Option* opt : table(true)) {
    for (const auto& longName : opt->longNames) {
      // An exact match returns at once, so a long name that also begins a longer one still
      // resolves to itself.
      if (longName == name) return opt;
      // Prefix hits are counted per long name, not per option. Example: "--l" begins both --lang
      // and --list-options, the count reaches 2, and nullptr makes it a bad flag.
      if (longName.starts_with(name)) {
        prefixMatch = opt;
        ++prefixCount;
      }
    }
  }
  return prefixCount == 1 ? prefixMatch : nullptr;
}

const OptionParser::Option* OptionParser::findShort(std::string_view letter) const {
  for (const Option* opt : table(true)) {
    for (const auto& s : opt->shortNames) {
      if (s == letter) return opt;
    }
  }
  return nullptr;
}

std::vector<OptionParser::Token> OptionParser::scan(const std::vector<std::string>& args) const {
  using Kind = Token::Kind;
  std::vector<Token> tokens;
  // Index 0 is the program path and is never classified.
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "--") {
      // The "--" itself and every later argument become ordinary, even ones that look like
      // options.
      for (; i < args.size(); ++i) tokens.push_back(Token{.kind = Kind::kOrdinary, .arg = i});
      break;
    }
    // The length check leaves "--" (handled above) and "-" to other branches. "---" gets in here
    // and fails lookup as a bad flag.
    if (a.size() >= 3 && a.starts_with("--")) {
      Token tok{.arg = i, .text = a};
      const auto eq = a.find('=');
      // Only the text before the first "=" is looked up; without "=", eq is npos and the whole
      // argument is used. So "--mode=x=y" looks up "--mode" and takes "x=y".
      tok.option = findLong(std::string_view(a).substr(0, eq));
      if (tok.option == nullptr) {
        tok.kind = Kind::kBadFlag;
      } else if (eq != std::string::npos) {
        if (tok.option->takesValue) {
          tok.kind = Kind::kOption;
          tok.value = a.substr(eq + 1);
          // For "--mode=b" this is 7, the length of "--mode=".
          tok.inlineValueAt = eq + 1;
        } else {
          tok.kind = Kind::kUnwantedValue;
        }
      } else if (!tok.option->takesValue) {
        tok.kind = Kind::kOption;
      } else if (usableValue(args, i + 1)) {
        tok.kind = Kind::kOption;
        tok.value = args[i + 1];
        // The value argument is consumed here, and the ++i below then moves past it.
        tok.valueArg = ++i;
      } else {
        tok.kind = Kind::kNeedsValue;
      }
      tokens.push_back(std::move(tok));
      ++i;
      continue;
    }
    if (a.size() >= 2 && a[0] == '-') {
      // A group of short options; text options among them take the following arguments in turn.
      std::size_t next = i + 1;
      // Letters are cut by UTF-8 character, so "-é" yields one two-byte letter, not two broken
      // bytes.
      for (std::size_t pos = 1; pos < a.size();) {
        const std::size_t len = charAt(a, pos).length;
        const std::string letter = a.substr(pos, len);
        pos += len;
        Token tok{.arg = i, .text = "-" + letter, .isShort = true};
        tok.option = findShort(letter);
        if (tok.option == nullptr) {
          tok.kind = Kind::kBadFlag;
        } else if (!tok.option->takesValue) {
          tok.kind = Kind::kOption;
        } else if (usableValue(args, next)) {
          tok.kind = Kind::kOption;
          tok.value = args[next];
          tok.valueArg = next++;
        } else {
          tok.kind = Kind::kNeedsValue;
        }
        tokens.push_back(std::move(tok));
      }
      // Scanning resumes after the last value the group took. A bad letter does not stop the
      // letters after it.
      i = next;
      continue;
    }
    tokens.push_back(Token{.kind = Kind::kOrdinary, .arg = i});
    ++i;
  }
  return tokens;
}

OptionParser::Outcome OptionParser::parse(const std::vector<std::string>& args) {
  // Cleared so a second parse does not keep the previous run's ordinary arguments.
  ordinary_.clear();
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  // These two are looked for before any option is read, so nothing else on the line matters.
  auto named = [&](std::string_view name) {
    // Only whole arguments match here, so "--li" is left to the scan. A match counts anywhere on
    // the line, even after "--" or where it would be a value.
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), name) != args.end();
  };
  if (named("--list-options")) return {true, 0, optionList()};
  if (named("--create-manpage")) return {true, 0, manPage(program)};

  // Tokens are handled in order and the first error or help request returns. Holders already
  // written by earlier tokens keep those values.
  for (const Token& tok : scan(args)) {
    switch (tok.kind) {
      case Token::Kind::kOrdinary:
        ordinary_.push_back(args[tok.arg]);
        break;
      // An argument quoted back may be a URL with a password in it ("--frm=http://u:pw@h").
      case Token::Kind::kBadFlag:
        return {true, 1, helpText(program) + "\nBad flag: " + zuq::MaskSecrets(tok.text) + "\n"};
      case Token::Kind::kNeedsValue:
        return {true, 1, "Flag " + tok.text + " requires argument!\n"};
      case Token::Kind::kUnwantedValue:
        return {true, 1, "Flag " + zuq::MaskSecrets(tok.text) + " doesn't want an argument!\n"};
      case Token::Kind::kOption:
        switch (tok.option->action) {
          case Option::Action::kHelp:
            return {true, 0, helpText(program)};
          case Option::Action::kListOptions:
            return {true, 0, optionList()};
          case Option::Action::kCreateManpage:
            return {true, 0, manPage(program)};
          case Option::Action::kStore:
            // A repeated option overwrites its holder, so the last one wins. A flag is only ever
            // set to true, never back to false.
            if (tok.option->text != nullptr) *tok.option->text = tok.value;
            if (tok.option->flag != nullptr) *tok.option->flag = true;
            break;
        }
        break;
    }
  }
  // The default Outcome has exit false: go on with the stored values.
  return {};
}

std::string OptionParser::helpText(std::string_view programPath) const {
  std::vector<std::pair<std::string, std::string>> cells;
  std::size_t width1 = 0, width2 = 0;
  for (const Option* opt : table(false)) {
    // An option without short names keeps just the two-space indent. A text option with a short
    // name shows its default after a space, as in "  -m fast".
    std::string c1 = "  " + join(opt->shortNames, "-");
    if (opt->takesValue && !opt->shortNames.empty()) c1 += " " + opt->defaultValue;
    std::string c2 = join(opt->longNames, "");
    if (opt->takesValue) c2 += "=" + opt->defaultValue;
    // In the test's table the widest cells are "  -m fast" (9) and "--mode=fast" (11), so the
    // columns are padded to 11 and 13.
    width1 = std::max(width1, utf8Width(c1));
    width2 = std::max(width2, utf8Width(c2));
    cells.emplace_back(std::move(c1), std::move(c2));
  }
  std::string out = "Usage of " + programName(programPath) + ":\nOptions:\n";
  // table(false) returns the same order as in the first loop, so cells[r] belongs to rows[r].
  const auto rows = table(false);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += padRight(cells[r].first, width1 + 2);
    out += padRight(cells[r].second, width2 + 2);
    out += rows[r]->help;
    out += '\n';
  }
  out += '\n';
  return out;
}

std::string OptionParser::optionList() const {
  std::string out;
  for (const Option* opt : table(false)) {
    // An option with no long name adds nothing here.
    for (const auto& name : opt->longNames) out += name + "\n";
  }
  return out;
}

std::string OptionParser::manPage(std::string_view programPath) const {
  return manPage(programPath, ManPageWords{});
}

std::string OptionParser::manPage(std::string_view programPath, const ManPageWords& words) const {
  const std::string name = programName(programPath);
  std::string upper = name;
  for (char& c : upper) {
    // Only ASCII letters are raised; UTF-8 bytes and everything else stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Running text (not commands or file names shown as typed).
  auto prose = [&words](std::string_view text) {
    // Only running text gets CJK break points; headings, names and verbatim lines are escaped
    // only.
    return words.cjkLines ? cjkBreakable(troff(text)) : troff(text);
  };
  auto sections = [&prose](const std::vector<ManPageWords::Section>& list) {
    std::string out;
    for (const auto& section : list) {
      out += ".SH \"" + troff(section.heading) + "\"\n";
      for (const auto& block : section.blocks) {
        if (!block.verbatim) {
          out += ".PP\n" + prose(block.text) + "\n";
          continue;
        }
        out += ".PP\n.RS 4\n.nf\n";
        std::string_view rest = block.text;
        while (!rest.empty()) {
          // Each line is escaped on its own, since troff() would turn newlines into spaces. On
          // "a\nb" the first pass takes "a"; on the second, find gives npos, end is clamped to 1
          // and "b" is taken. A trailing newline adds no empty line.
          const std::size_t end = std::min(rest.find('\n'), rest.size());
          out += troff(rest.substr(0, end)) + "\n";
          rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        out += ".fi\n.RE\n";
      }
    }
    return out;
  };
  // The first line is a troff comment naming the page's encoding.
  std::string out = ".\\\" -*- coding: UTF-8 -*-\n";
  out += ".TH \"" + troff(upper) + "\" 1";
  for (const auto& field : words.titleFields) out += " \"" + troff(field) + "\"";
  if (words.cjkLines) out += "\n.ad l";
  out += "\n.SH " + troff(words.nameHeading) + "\n" + troff(name);
  // The words' own summary overrides summary_. If both are empty, the NAME line carries only the
  // name.
  const std::string& summary = words.summary.empty() ? summary_ : words.summary;
  if (!summary.empty()) out += " \\- " + troff(summary);
  out += "\n.SH " + troff(words.synopsisHeading) + "\n.B " + troff(name) + "\n[\\fI" +
         troff(words.optionsWord) + "\\fR]\n";
  out += sections(words.before);
  out += ".SH " + troff(words.optionsHeading) + "\n";
  // table(true) makes the page also list --list-options and --create-manpage.
  for (const Option* opt : table(true)) {
    std::string head;
    for (const auto& s : opt->shortNames) {
      if (!head.empty()) head += ", ";
      head += "\\fB" + troff("-" + s) + "\\fR";
    }
    for (const auto& l : opt->longNames) {
      if (!head.empty()) head += ", ";
      head += "\\fB" + troff(l) + "\\fR";
    }
    if (opt->takesValue) head += "=\\fI" + troff(words.valueWord) + "\\fR";
    // describe, when set, replaces each option's help text, for example with a translation.
    const std::string help = words.describe ? words.describe(*opt) : opt->help;
    out += ".TP\n" + head + "\n" + prose(help) + "\n";
    // Only a text option with a non-empty default gets this line, so --name (default "") has none.
    if (opt->takesValue && !opt->defaultValue.empty()) {
      out += ".br\n" + troff(words.defaultLabel + opt->defaultValue) + "\n";
    }
  }
  out += sections(words.after);
  return out;
}

}  // namespace zuqprobe
