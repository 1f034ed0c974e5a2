// A command-line option parser: options are declared with their names, help text and default,
// then one call reads an argument vector into the bound value holders.
//
// Parsing never ends the process itself: it returns an outcome (go on, or exit with a status and
// the text to print) and the caller prints and exits. The same scan also tells, argument by
// argument, which option took which value, so that other code (the log's masked command line)
// reads the arguments exactly as the parser does. Not thread-safe; use from one thread.
#ifndef ZUQPROBE_OPTION_PARSER_H_
#define ZUQPROBE_OPTION_PARSER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuqprobe {

class OptionParser {
 public:
  // One declared option. `shortNames` hold the letter without "-", `longNames` include "--".
  struct Option {
    std::vector<std::string> shortNames;
    std::vector<std::string> longNames;
    std::string help;
    bool takesValue = false;
    std::string defaultValue;  // text options only; also the option's label in the help
    std::string* text = nullptr;
    bool* flag = nullptr;
    enum class Action { kStore, kHelp, kListOptions, kCreateManpage } action = Action::kStore;
  };

  // What one step of the scan found. `arg` is the index of the argument that named the option.
  // A value comes either from a separate argument (`valueArg`) or from the text after "=" in the
  // same argument (`inlineValueAt` is the offset just past the "=").
  struct Token {
    enum class Kind {
      kOption,         // option selected; `value` holds its value when it takes one
      kOrdinary,       // not an option: collected and otherwise ignored
      kBadFlag,        // unknown or ambiguous option; `text` is what to report
      kNeedsValue,     // text option without a usable value; `text` is what to report
      kUnwantedValue,  // flag given a value after "="; `text` is the argument as typed
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    Kind kind = Kind::kOrdinary;
    const Option* option = nullptr;
    std::size_t arg = 0;
    std::size_t valueArg = kNone;
    std::size_t inlineValueAt = kNone;
    std::string value{};
    std::string text{};
    bool isShort = false;  // named inside a group of short options
  };

  // Either go on with the parsed values, or exit with `status` after printing `output`.
  struct Outcome {
    bool exit = false;
    int status = 0;
    std::string output;
  };

  // The words of a manual page around its option table, in one language. Texts are plain (the
  // page escapes them); empty fields keep the page that --create-manpage prints.
  struct ManPageWords {
    struct Block {
      std::string text;
      bool verbatim = false;  // shown as typed, one line per line (a command, a file name)
    };
    struct Section {
      std::string heading;
      std::vector<Block> blocks;
    };
    std::vector<std::string> titleFields;  // .TH fields after the section: date, source, manual
    std::string summary;                   // empty: the summary given to setSummary
    std::string nameHeading = "NAME", synopsisHeading = "SYNOPSIS", optionsHeading = "OPTIONS";
    std::string optionsWord = "OPTIONS", valueWord = "VALUE", defaultLabel = "Default: ";
    // Chinese text has no spaces to break or stretch lines at: allow a break after each CJK
    // character and leave the right margin ragged.
    bool cjkLines = false;
    std::function<std::string(const Option&)> describe;  // empty: the option's help text
    std::vector<Section> before;                         // between SYNOPSIS and OPTIONS
    std::vector<Section> after;                          // after OPTIONS
  };

  // Adds the parser's own options (-h/--help and the two listing options).
  OptionParser();
  OptionParser(const OptionParser&) = delete;  // tokens point into the option table
  OptionParser& operator=(const OptionParser&) = delete;

  // Declares a text option. `names` are "-x" and/or "--name" forms. Sets *holder to the default.
  void addText(std::vector<std::string> names, std::string help, std::string defaultValue,
               std::string* holder);
  // Declares a flag. Sets *holder to false.
  void addFlag(std::vector<std::string> names, std::string help, bool* holder);

  // One line of the manual page's NAME section.
  void setSummary(std::string summary) { summary_ = std::move(summary); }

  // Reads `args` (args[0] is the program path) into the bound holders.
  Outcome parse(const std::vector<std::string>& args);

  // Classifies every argument after args[0], left to right, the way `parse` reads them. Unlike
  // `parse` it does not stop at an error or at a help request; it goes on with the next argument.
  std::vector<Token> scan(const std::vector<std::string>& args) const;

  // The arguments that `parse` found to be ordinary (not options, not values).
  const std::vector<std::string>& ordinaryArgs() const { return ordinary_; }

  // "Usage of PROG:\n", the option table, and an empty line.
  std::string helpText(std::string_view programPath) const;
  // Every long name, one per line, in declaration order with --help last.
  std::string optionList() const;
  // A troff manual page built from the option table.
  std::string manPage(std::string_view programPath) const;
  std::string manPage(std::string_view programPath, const ManPageWords& words) const;
  // Every declared option in manual-page order, the parser's own ones included.
  std::vector<const Option*> allOptions() const { return table(true); }

 private:
  void add(Option opt, std::vector<std::string> names);
  // The declared options in table order: user options first, then --help. `withHidden` adds
  // --list-options and --create-manpage, which prefix matching takes into account.
  std::vector<const Option*> table(bool withHidden) const;
  // An option whose long name equals `name` or is the only long name that `name` begins.
  const Option* findLong(std::string_view name) const;
  const Option* findShort(std::string_view letter) const;

  std::vector<Option> options_;  // user options in declaration order
  Option help_, listOptions_, createManpage_;
  std::string summary_;
  std::vector<std::string> ordinary_;
};

// The program name: the path with its directory part removed, that is everything up to and
// including the last path separator of this system ("/"; on Windows also "\" and a drive name).
std::string programName(std::string_view programPath);

// The number of characters (Unicode code points) of a UTF-8 text.
std::size_t utf8Width(std::string_view text);

}  // namespace zuqprobe

#endif  // ZUQPROBE_OPTION_PARSER_H_
