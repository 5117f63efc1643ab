// The publisher's tool: what every command shares. A command is one row of
// the table in qz2.cpp and one function; it reports failures by throwing.
#ifndef TOOL_COMMAND_H
#define TOOL_COMMAND_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "archive/codec/compress.h"
#include "tool/errors.h"

typedef std::vector<std::string> Arguments;     // the words after the command's name

// Runs a command; returns the exit code (0 on success).
typedef int (*CommandFunction)(const Arguments& arguments);

struct Command {
    const char* name;
    const char* synopsis;       // the arguments, for the usage line
    const char* summary;        // one line for the command list
    const char* details;        // more lines for "qz2 help NAME", or 0
    CommandFunction run;
};

// Commands, one function each.
int CompressCommand(const Arguments& arguments);
int ExpandCommand(const Arguments& arguments);
int PackCommand(const Arguments& arguments);
// pack with entries made in memory behind the files, stored as they are
// (make-patch's deltas); the script check knows their names.
struct MemoryEntry {
    std::string Name;                     // code page 932
    uint64_t Timestamp;                   // FILETIME
    std::vector<unsigned char> Contents;
};
int PackWithEntries(const Arguments& arguments, const std::vector<MemoryEntry>& more);
int ListCommand(const Arguments& arguments);
int ExtractCommand(const Arguments& arguments);
int VerifyCommand(const Arguments& arguments);
int BindCommand(const Arguments& arguments);
int CheckCommand(const Arguments& arguments);
int MakePatchCommand(const Arguments& arguments);
int ApplyCommand(const Arguments& arguments);

#endif
