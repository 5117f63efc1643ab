// The values of the updater script's section [UPDATE] taken apart as the
// update run takes them: an UpdateFile value into install-mode digit, mode
// and path, a CopyFile value into install-mode character, disc and path.
// Portable (no Win32): the updater and the publisher's tool share it, so
// that what qz2 check reports is what the updater does.
#ifndef CONFIG_VALUES_SCRIPT_VALUES_H
#define CONFIG_VALUES_SCRIPT_VALUES_H

#include <stddef.h>
#include <stdint.h>

enum UpdateMode { Plain = 0, Newer = 1, Data = 2, Existing = 3 };

enum {
    ScriptListLength = 16,    // UpdateFile00..15 and CopyFile00..15 are read
    ScriptPathSize = 260,     // a path and its NUL
    ListValueSize = 1024      // the buffer an UpdateFile or CopyFile value is read into
};

enum ValueProblem {
    ValueTaken = 0,
    ValueTooLong = 1,         // an item, a path or the whole value does not fit: refused, never cut
    ValueBadDisc = 2          // a disc prefix whose character is not a digit
};

struct UpdateValue {
    int32_t ModeDigit;        // the install mode the entry is for (0 to 9), or -1: every mode
    int32_t Mode;             // UpdateMode
    char Path[ScriptPathSize];
    int32_t NameOffset;       // index in Path where the file name (the archive entry's name) begins
};

struct CopyValue {
    int32_t HasModePrefix;    // 0: the entry is for every install mode
    int32_t ModeCharacter;    // else the install-mode character's code minus 48 (any character)
    int32_t DiscNumber;       // 0 without a disc prefix
    char Path[ScriptPathSize];
};

// A lead-byte test of the code page the script is read in.
typedef int (*LeadByteTest)(unsigned char byte);

// An UpdateFile value as a profile reader left it in a buffer of
// valueSize bytes (a value of valueSize - 1 bytes may have been cut by it):
// up to three items of NextListItem, an install-mode digit when the first
// is one character 0 to 9, a mode letter d, u or o as a whole item, then
// the path. ValueTaken or ValueTooLong.
int ParseUpdateValue(const char* value, size_t valueSize, LeadByteTest isLeadByte, UpdateValue* entry);

// A CopyFile value: "M," an install-mode character, then "N:" a disc
// digit, then the path, taken unchanged. ValueTaken, ValueBadDisc or
// ValueTooLong; the install-mode prefix is filled in every case.
int ParseCopyValue(const char* value, CopyValue* entry);

// One past the last "\" of path outside double-byte characters, or 0.
int32_t FileNameOffset(const char* path, LeadByteTest isLeadByte);

#endif
