// Entry names: an archive stores them in code page 932 (Shift-JIS), the host
// names its files in its own encoding (UTF-8 on Linux, UTF-16 on Windows).
// Conversions are exact both ways or refused.
#ifndef TOOL_NAMES_H
#define TOOL_NAMES_H

#include <filesystem>
#include <string>

// The archive name of a file: the last component of its path in code page
// 932. Throws ToolError naming the file when the name has a character that
// code page 932 cannot represent, takes 260 bytes or more, or could not be a
// Windows file name.
std::string ArchiveNameOf(const std::filesystem::path& file);

// An entry name given on the command line (host encoding), in code page 932.
// Throws ToolError when it cannot be represented.
std::string ArchiveNameFromArgument(const std::string& word);

// The name for people to read: UTF-8, with any byte that is not code page
// 932 shown as \xNN.
std::string DisplayName(const std::string& archiveName);

// Text from the host (a path, a file name) for a message: UTF-8 as it is,
// with control characters (C0, DEL and C1) and bytes that are not UTF-8
// shown as \xNN, so that a name can neither split a message nor send an
// escape sequence to the terminal.
std::string ShownText(const std::string& text);
std::string ShownPath(const std::filesystem::path& path);

// Where an entry is written when extracted into folder. Throws ToolError when
// the name cannot be a file name of its own there: empty, "." or "..", with a
// path separator, drive colon, wildcard or control character, a device name,
// or bytes that are not code page 932.
std::filesystem::path ExtractPathFor(const std::filesystem::path& folder, const std::string& archiveName);

// False when the host's file system cannot hold a file name this long (a
// component of 255 bytes on Linux, 255 UTF-16 units on Windows).
bool HostCanHoldName(const std::filesystem::path& fileName);

// What verify and extract say of an entry whose name, converted to the
// host's file name fileName, HostCanHoldName refuses.
std::string HostNameTooLong(const std::string& archiveName, const std::filesystem::path& fileName);

// A path on the player's Windows machine holds 259 bytes. A warning when an
// entry name leaves less than 100 of them for the folders in front of it
// (drive, install folder, data folder), or "".
enum { WindowsPathBytes = 259, FolderRoomWanted = 100 };
std::string InstallRoomWarning(const std::string& archiveName);

// The name with letter case folded, for comparing names as the updater's
// lstrcmpiA does: Latin, full-width Latin, Greek, Cyrillic and Roman-numeral
// letters of code page 932 compare equal in either case. Bytes that are not
// code page 932 stay as they are.
std::u32string NameKey(const std::string& archiveName);

// Exact conversions of text, false where the bytes are not UTF-8 or a
// character has no code in code page 932 (or the code does not convert back
// to the same character).
bool DecodeUtf8Text(const std::string& utf8, std::u32string* text);
bool EncodeCodePage932(const std::u32string& text, std::string* cp932);
bool DecodeCodePage932(const std::string& cp932, std::u32string* text);

// The first byte of a double-byte character of code page 932.
inline int IsCodePage932LeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
std::string EncodeUtf8Text(const std::u32string& text);

#endif
