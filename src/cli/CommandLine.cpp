/*
 * Parses command-line arguments against a table of options, answers queries about what was found,
 * and lays out the help text. Parse() fills two lists, the positional arguments and pairs of
 * option index and value in command-line order, and the query methods search those pairs. User
 * mistakes are gathered during the scan and thrown as Usage errors at its end, whereas asking for
 * a name missing from the table is a logic_error. Queries reflect the latest Parse(), which clears
 * earlier results first.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <stdexcept>

#include "count/ShowText.h"
#include "platform/Error.h"

namespace {

QuimbrelError Usage(const std::string& message) {
    return {ErrorKind::Usage, message};
}

std::string Shown(std::string_view text) {
    return "'" + ShowText(text) + "'";
}

std::string OptionNames(const CommandOption& option) {
    std::string out;
    for (const std::string& name : option.names) {
        if (!out.empty()) {
            out += ", ";
        }
        // One-character names take a single dash, longer ones two.
        out += (name.size() == 1 ? "-" : "--") + name;
    }
    if (!option.valueName.empty()) {
        out += " <" + option.valueName + ">";
    }
    return out;
}

// `text` in lines of at most `width` characters, broken at spaces (a word
// longer than the width stands alone on its line) and at its own line breaks.
std::vector<std::string> Wrap(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    size_t start = 0;
    // With `<=`, empty text still yields one empty line, so an entry without a description keeps
    // its names in the help.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view paragraph = text.substr(start, end - start);
        std::string line;
        while (!paragraph.empty()) {
            const size_t space = paragraph.find(' ');
            const std::string_view word = paragraph.substr(0, space);
            paragraph.remove_prefix(space == std::string_view::npos ? paragraph.size()
                                                                    : space + 1);
            // Runs of spaces produce empty words; skipping them collapses each run to one space.
            if (word.empty()) {
                continue;
            }
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(std::move(line));
                // A moved-from string has an unspecified value, so it is cleared before reuse.
                line.clear();
            }
            if (!line.empty()) {
                line += ' ';
            }
            line += word;
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void AddEntry(std::string& out, const std::string& names, size_t column,
              std::string_view description) {
    // Lines stay within 79 characters: two of indent, the name column and one separating space
    // come off, so a column of 20 leaves 56 for the text.
    const size_t width = 79 - (2 + column + 1);
    bool first = true;
    for (const std::string& line : Wrap(description, width)) {
        // Only the first line carries the names; later ones get blanks of the same width, which
        // aligns the description.
        std::string label = first ? names : std::string();
        label.resize(std::max(label.size(), column), ' ');
        out += "  " + label + ' ' + line + '\n';
        first = false;
    }
}

} // namespace

CommandLine::CommandLine(std::vector<CommandOption> options) : options_(std::move(options)) {}

// Names are matched without dashes, and the result options_.size() means not found. If two options
// share a name, the earlier one wins.
size_t CommandLine::Find(std::string_view name) const {
    for (size_t i = 0; i < options_.size(); ++i) {
        const std::vector<std::string>& names = options_[i].names;
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return i;
        }
    }
    return options_.size();
}

// For names written in the program rather than typed by the user, hence a logic_error instead of a
// Usage error.
size_t CommandLine::Index(std::string_view name) const {
    const size_t i = Find(name);
    if (i == options_.size()) {
        throw std::logic_error("no command-line option " + std::string(name));
    }
    return i;
}

void CommandLine::Parse(const std::vector<std::string>& arguments) {
    found_.clear();
    positional_.clear();
    std::vector<std::string> unknown;
    std::string valueError;
    // Keeps only the first value error; the scan carries on regardless.
    const auto fail = [&](std::string message) {
        if (valueError.empty()) {
            valueError = std::move(message);
        }
    };
    bool optionsEnded = false;
    // Starts at 1 because element 0 is not treated as an argument.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // A lone "-" and an empty string are shorter than two characters, so they count as
        // positional, as does everything after "--".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            positional_.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a[1] == '-') {
            const size_t eq = a.find('=');
            // For "--size=3", `eq` is 6, so four characters from position 2 give "size".
            const std::string name =
                a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const size_t option = Find(name);
            if (option == options_.size()) {
                unknown.push_back(name);
            } else if (!TakesValue(option)) {
                if (eq != std::string::npos) {
                    fail("unexpected value after " + Shown(a.substr(0, eq)));
                }
                found_.emplace_back(option, std::string());
            } else if (eq != std::string::npos) {
                found_.emplace_back(option, a.substr(eq + 1));
            } else if (i + 1 < arguments.size()) {
                // The next argument is consumed as it stands, even if it begins with a dash or is
                // "--".
                found_.emplace_back(option, arguments[++i]);
            } else {
                fail("missing value after " + Shown(a));
            }
        } else {
            // Short options can be bundled: each letter is looked up in turn until one takes a
            // value, which uses up the rest of the argument.
            for (size_t k = 1; k < a.size(); ++k) {
                const std::string name(1, a[k]);
                const size_t option = Find(name);
                if (option == options_.size()) {
                    unknown.push_back(name);
                    // Going on with the next letter lets one error message list all unknown
                    // letters of a bundle.
                    continue;
                }
                const bool assigned = k + 1 < a.size() && a[k + 1] == '=';
                if (TakesValue(option)) {
                    if (k + 1 < a.size()) {
                        // Skips the letter and an optional "=": with k = 1, "-n5" is cut at 2 and
                        // "-n=5" at 3, both giving "5".
                        found_.emplace_back(option, a.substr(k + (assigned ? 2 : 1)));
                    } else if (i + 1 < arguments.size()) {
                        found_.emplace_back(option, arguments[++i]);
                    } else {
                        fail("missing value after " + Shown(a));
                    }
                    break;
                }
                found_.emplace_back(option, std::string());
                if (assigned) {
                    fail("unexpected value after " + Shown("-" + name));
                    // Stops here so that "=" and the text after it are not looked up as option
                    // letters.
                    break;
                }
            }
        }
    }
    // Value errors take precedence over unknown options. Both are thrown after the scan, so found_
    // and positional_ are already filled by then.
    if (!valueError.empty()) {
        throw Usage(valueError);
    }
    if (unknown.size() == 1) {
        throw Usage("unknown option " + Shown(unknown.front()));
    }
    if (!unknown.empty()) {
        std::string list;
        for (const std::string& name : unknown) {
            list += (list.empty() ? "" : ", ") + ShowText(name);
        }
        throw Usage("unknown options: " + list);
    }
}

bool CommandLine::IsSet(std::string_view name) const {
    const size_t option = Index(name);
    return std::any_of(found_.begin(), found_.end(),
                       [&](const auto& f) { return f.first == option; });
}

std::string CommandLine::Value(std::string_view name) const {
    const size_t option = Index(name);
    // Searched backwards, so the last occurrence of a repeated option wins. The empty result for
    // an absent option looks the same as an empty value; IsSet() tells them apart.
    for (auto it = found_.rbegin(); it != found_.rend(); ++it) {
        if (it->first == option) {
            return it->second;
        }
    }
    return {};
}

std::vector<std::string> CommandLine::Values(std::string_view name) const {
    const size_t option = Index(name);
    std::vector<std::string> out;
    for (const auto& [o, value] : found_) {
        if (o == option) {
            out.push_back(value);
        }
    }
    return out;
}

// Gives each occurrence in command-line order under the option's first name, whichever alias was
// typed, so repeats appear repeatedly. Every option found must have at least one name.
std::vector<std::string> CommandLine::Found() const {
    std::vector<std::string> out;
    out.reserve(found_.size());
    for (const auto& f : found_) {
        out.push_back(options_[f.first].names.front());
    }
    return out;
}

std::string CommandLine::Help(
    std::string_view usageLine, std::string_view description,
    const std::vector<std::pair<std::string, std::string>>& arguments) const {
    // One column for the names of every entry, a space wider than the longest.
    size_t column = 0;
    // Options and arguments are measured together so that both sections of the help line up.
    for (const CommandOption& option : options_) {
        column = std::max(column, OptionNames(option).size());
    }
    for (const auto& argument : arguments) {
        column = std::max(column, argument.first.size());
    }
    ++column;
    std::string out = std::string(usageLine) + '\n' + std::string(description) + "\n\nOptions:\n";
    for (const CommandOption& option : options_) {
        AddEntry(out, OptionNames(option), column, option.description);
    }
    if (!arguments.empty()) {
        out += "\nArguments:\n";
        for (const auto& [name, text] : arguments) {
            AddEntry(out, name, column, text);
        }
    }
    return out;
}
