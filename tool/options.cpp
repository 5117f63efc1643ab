// The command-line reader of qz2's commands (see options.h).
#include "tool/options.h"

#include <string.h>

namespace {

// Whether word is one of the rule's spellings.
bool Spells(const OptionRule& rule, const std::string& word)
{
    // Walks the spellings in place, from one '|' to the next.
    const char* at = rule.Names;
    for (;;) {
        const char* end = strchr(at, '|');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        // The lengths must agree as well, or "--out" would match the beginning of "--output".
        if (word.size() == length && word.compare(0, length, at, length) == 0)
            return true;
        if (!end)
            return false;
        at = end + 1;
    }
}

// Whichever spelling was typed, the first one is recorded: "--output x" is stored as "-o", the
// name that HasOption and OptionValue look for.
std::string NameOf(const OptionRule& rule)
{
    const char* end = strchr(rule.Names, '|');
    return end ? std::string(rule.Names, end) : std::string(rule.Names);
}

} // namespace

CommandLine ReadCommandLine(const Arguments& arguments, const std::vector<OptionRule>& rules)
{
    CommandLine line;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& word = arguments[i];
        // An empty word and a lone "-" are operands.
        if (word.size() < 2 || word[0] != '-') {
            line.Operands.push_back(word);
            continue;
        }
        // Only long options take an attached value; "-o=x" is looked up as a whole and is unknown.
        // Without '=' the npos makes substr take the whole word.
        size_t equals = word.compare(0, 2, "--") == 0 ? word.find('=') : std::string::npos;
        const std::string spelling = word.substr(0, equals);
        const OptionRule* rule = 0;
        for (const OptionRule& r : rules)
            if (Spells(r, spelling))
                rule = &r;
        // A switch with a value attached, such as "--store=1", is refused like an unknown option.
        if (!rule || (!rule->Wants && equals != std::string::npos))
            throw UsageError("unknown option " + word);
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (rule->Wants) {
            if (i + 1 == arguments.size())
                throw UsageError(spelling + " wants " + rule->Wants);
            // The next word is the value even if it starts with '-', and stepping over it keeps it
            // from being read again as an operand or option.
            value = arguments[++i];
        }
        line.Given.emplace_back(NameOf(*rule), value);
    }
    return line;
}

bool HasOption(const CommandLine& line, const char* name)
{
    for (const auto& given : line.Given)
        if (given.first == name)
            return true;
    return false;
}

std::string OptionValue(const CommandLine& line, const char* name, const std::string& fallback)
{
    std::string value = fallback;
    for (const auto& given : line.Given)
        if (given.first == name)
            value = given.second;
    return value;
}

std::vector<std::string> OptionValues(const CommandLine& line, const char* name)
{
    std::vector<std::string> values;
    for (const auto& given : line.Given)
        if (given.first == name)
            values.push_back(given.second);
    return values;
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope is otherwise private to its file.
const OptionRule LevelRule = { "--level", "fast, default or max" };

CompressLevel LevelOption(const CommandLine& line, CompressLevel fallback)
{
    // Asks whether the option was given, not whether its value is empty, so "--level=" is refused
    // below instead of getting the fallback.
    if (!HasOption(line, "--level"))
        return fallback;
    const std::string name = OptionValue(line, "--level");
    if (name == "fast")
        return CompressFast;
    if (name == "default")
        return CompressDefault;
    if (name == "max")
        return CompressMax;
    throw UsageError("--level wants fast, default or max, not \"" + name + "\"");
}
