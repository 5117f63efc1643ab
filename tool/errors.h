// The publisher's tool reports failures by throwing one of these: qz2.cpp
// catches them and turns them into the message and the exit code.
#ifndef TOOL_ERRORS_H
#define TOOL_ERRORS_H

#include <stdexcept>
#include <string>

// A failure of the work itself (unreadable input, invalid stream, ...):
// its text goes to stderr and qz2 exits with 1.
struct ToolError : std::runtime_error {
    explicit ToolError(const std::string& what) : std::runtime_error(what) {}
};

// A command line that the command cannot take: the text and the command's
// usage go to stderr and qz2 exits with 2.
struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

#endif
