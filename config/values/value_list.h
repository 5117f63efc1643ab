// Value lists of the update script: comma-separated items, each with an
// optional "N:" disc-number prefix. Portable: the updater's settings and
// qz2's script check read lists the same way.
#ifndef CONFIG_VALUES_VALUE_LIST_H
#define CONFIG_VALUES_VALUE_LIST_H

#include <stdint.h>

enum {
    ItemSize = 260,          // one list item, 259 characters and a NUL
    ShortValueSize = 20      // InstallSize%i, InstallAddSize
};

extern int32_t CurrentDiscNumber; // disc number of the last item with an "N:" prefix

// Next item of a value list into item (ItemSize bytes). 1 and the item, or 0
// when the list has no further item. An item longer than ItemSize - 1 bytes is
// refused, never cut: the call returns 0 with item untouched and the cursor on
// the item, and so does every later call on that list.
int NextListItem(char* item, const char** cursor);
// After NextListItem has returned 0: 1 when it refused an item that is too
// long, 0 when the list simply ended.
int ListItemTooLong(const char* cursor);

#endif
