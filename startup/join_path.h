// JoinPath, the path helper of the updater's parts (start-up, the update
// run and its plan, the disc copy phase). Portable: the update plan, which
// qz2 shares, joins its targets with it too.
#ifndef STARTUP_JOIN_PATH_H
#define STARTUP_JOIN_PATH_H

#include <stddef.h>

// Appends "\" (unless path is empty or ends in "\" or "/", tested as a byte)
// and component, then a second NUL, so that the buffer also reads as a
// one-name list ended by two NULs. Returns 1, or 0 without touching path when
// the result and both NULs do not fit in size bytes.
int JoinPath(char* path, size_t size, const char* component);

#endif
