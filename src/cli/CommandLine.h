// A command line's options, parsed from the bytes the system passed the
// program, and its usage text.
//
// The grammar is the usual one: "--name VALUE" or "--name=VALUE" for any name,
// "-x" for a one-letter name, short switches compacted ("-ab" is -a -b, and
// "-sVALUE" or "-s=VALUE" gives -s its value), "--" ends the options, "-" alone
// is an argument. A later value of an option overrides an earlier one; every
// value stays available in order (Values, Found).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CommandOption {
    CommandOption(std::vector<std::string> names_, std::string description_,
                  std::string valueName_ = {})
        : names(std::move(names_)), description(std::move(description_)),
          valueName(std::move(valueName_)) {}

    // One letter: -x; longer: --name. The first name identifies the option.
    std::vector<std::string> names;
    std::string description;
    // The value's placeholder in the usage text; empty for a switch.
    std::string valueName;
};

class CommandLine {
public:
    explicit CommandLine(std::vector<CommandOption> options);

    // arguments[0] is the program. Throws QuimbrelError (Usage): "unknown
    // option 'x'", "unknown options: x, y", "missing value after '--name'",
    // "unexpected value after '--name'"; the first value error wins over
    // unknown options.
    void Parse(const std::vector<std::string>& arguments);

    // The lookups take any name of a registered option; an unregistered name
    // is a programming error (std::logic_error).
    bool IsSet(std::string_view name) const;
    // The last value given, as bytes; empty when the option is not set.
    std::string Value(std::string_view name) const;
    std::vector<std::string> Values(std::string_view name) const;
    // The first name of the option of every occurrence, in command-line order.
    std::vector<std::string> Found() const;
    const std::vector<std::string>& Positional() const { return positional_; }

    // "Usage: ..." (the first line as given), the description as it stands,
    // the options and the arguments, descriptions wrapped to 79 columns.
    std::string Help(std::string_view usageLine, std::string_view description,
                     const std::vector<std::pair<std::string, std::string>>& arguments) const;

private:
    size_t Find(std::string_view name) const; // options_.size() when unknown
    size_t Index(std::string_view name) const;
    bool TakesValue(size_t option) const { return !options_[option].valueName.empty(); }

    std::vector<CommandOption> options_;
    std::vector<std::pair<size_t, std::string>> found_; // (option, value)
    std::vector<std::string> positional_;
};
