// The publisher's tool: the one reader of a command's words. Each command
// lists the options it takes; the reader sorts the words into options and
// operands and refuses what the command does not take, with the same
// messages for every command.
#ifndef TOOL_OPTIONS_H
#define TOOL_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "archive/codec/compress.h"
#include "tool/command.h"

// One option of a command.
struct OptionRule {
    const char* Names;      // its spellings, separated by '|': "-o|--output"; the first is its name
    const char* Wants;      // what its value is ("a folder"), or 0 for a switch
};

// A command line sorted. Values come as "--name VALUE" or "--name=VALUE";
// any other word that starts with '-' (and is not "-" alone) is an unknown
// option, a UsageError.
struct CommandLine {
    std::vector<std::string> Operands;                          // in order
    std::vector<std::pair<std::string, std::string>> Given;     // (name, value) in order
};

CommandLine ReadCommandLine(const Arguments& arguments, const std::vector<OptionRule>& rules);

// Whether the option named (its first spelling) was given.
bool HasOption(const CommandLine& line, const char* name);
// The option's value, the last one given; fallback when it was not given.
std::string OptionValue(const CommandLine& line, const char* name, const std::string& fallback = "");
// Every value given for the option, in order.
std::vector<std::string> OptionValues(const CommandLine& line, const char* name);

// The rule for --level fast|default|max, and the level it names (fallback
// when not given; another value is a UsageError).
extern const OptionRule LevelRule;
CompressLevel LevelOption(const CommandLine& line, CompressLevel fallback);

#endif
