/*
 * Splits update and copy values of the script into an optional mode, an optional disc number and a
 * path. Both parsers peel prefixes off the front and take what follows as the path, returning a
 * code that tells a taken value from a refused one.
 */
#include "config/values/script_values.h"

#include <string.h>

#include "config/values/value_list.h"

static int IsModeLetter(const char* item, char letter)
{
    return (item[0] == letter || item[0] == letter - 'a' + 'A') && item[1] == 0;
}

int32_t FileNameOffset(const char* path, LeadByteTest isLeadByte)
{
    int32_t offset = 0;
    for (int32_t i = 0; path[i]; i++) {
        // The second byte of a double-byte character can equal a backslash, so the pair is skipped
        // whole; a lead byte right before the NUL ends the scan instead of stepping over it.
        if (isLeadByte((unsigned char)path[i])) {
            if (!path[i + 1])
                break;
            i++;
        } else if (path[i] == '\\') {
            offset = i + 1;
        }
    }
    return offset;
}

int ParseUpdateValue(const char* value, size_t valueSize, LeadByteTest isLeadByte, UpdateValue* entry)
{
    char items[3][ItemSize];
    const char* cursor = value;
    int n = 0;
    while (n < 3 && NextListItem(items[n], &cursor))
        n++;
    // A value cut by its buffer or an item longer than a path: refused
    // rather than written to a cut-off name.
    if ((n < 3 && ListItemTooLong(cursor)) || strlen(value) >= valueSize - 1)
        return ValueTooLong;
    // Unfilled slots must be empty texts, since items[at] below may point past the last item read.
    for (int k = n; k < 3; k++)
        items[k][0] = 0;

    int at = 0;
    entry->ModeDigit = -1;
    if (items[0][0] >= '0' && items[0][0] <= '9' && items[0][1] == 0) {
        entry->ModeDigit = items[0][0] - '0';
        at = 1;
    }
    entry->Mode = Plain;
    const char letters[3] = { 'd', 'u', 'o' };
    const int32_t modes[3] = { Data, Newer, Existing };
    // At most one letter is taken: "1,u,dir\a.txt" gives digit 1, Newer, at 2 and NameOffset 4.
    for (int k = 0; k < 3; k++) {
        if (IsModeLetter(items[at], letters[k])) {
            entry->Mode = modes[k];
            at++;
            break;
        }
    }
    strcpy(entry->Path, items[at]);
    entry->NameOffset = FileNameOffset(entry->Path, isLeadByte);
    return ValueTaken;
}

int ParseCopyValue(const char* value, CopyValue* entry)
{
    const char* p = value;
    entry->HasModePrefix = p[0] && p[1] == ',';
    entry->ModeCharacter = 0;
    if (entry->HasModePrefix) {
        entry->ModeCharacter = (unsigned char)p[0] - '0';
        p += 2;
    }
    entry->DiscNumber = 0;
    if (p[0] && p[1] == ':') {
        // "2:a.txt" gives disc 2, while a drive path such as "C:\a" gives 67 - 48 = 19 and is
        // refused.
        entry->DiscNumber = (unsigned char)p[0] - '0';
        p += 2;
        // Only discs 0 to 9 have a check file.
        if (entry->DiscNumber < 0 || entry->DiscNumber > 9)
            return ValueBadDisc;
    }
    if (strlen(p) > ScriptPathSize - 1)
        return ValueTooLong;
    strcpy(entry->Path, p);
    return ValueTaken;
}
